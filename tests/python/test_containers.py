"""Conversions between Python and QList<QAction*>, QList<QVariant>,
QList<QString> and QMap<QString,QVariant>.

Every case crosses the real C++ boundary through vnprobe, which reaches
VnMessageUI's converters only through the module's published table. Where a
case runs on both VnMessageUI's converters and PySide2's converters of the same
names (`via`), the two must agree; the cases where they differ are at the end,
with the reason."""
import collections.abc
import textwrap

import pytest
import shiboken2
from PySide2 import QtCore, QtWidgets

from conftest import delete_cpp

import vnprobe

VIAS = ("VnMessageUI", "PySide2")
LIST_KINDS = ("actions", "variants", "strings")
KINDS = LIST_KINDS + ("map",)


@pytest.fixture
def actions(qapp):
    made = [QtWidgets.QAction(f"action {i}") for i in range(3)]
    yield made
    for action in made:
        if shiboken2.isValid(action):
            delete_cpp(action)


def elements(kind, actions):
    """Three distinct elements of each list kind."""
    return {"actions": actions, "variants": [1, "two", 3.5], "strings": ["a", "b", "c"]}[kind]


def address(obj):
    return shiboken2.getCppPointer(obj)[0]


def pyside_variant(value):
    """A value passed through PySide2's own QVariant conversion, both ways."""
    holder = QtCore.QObject()
    holder.setProperty("value", value)
    return holder.property("value")


def pyside_string(value):
    """A str passed through PySide2's own QString conversion, both ways."""
    holder = QtCore.QObject()
    holder.setObjectName(value)
    return holder.objectName()


class ReadOnlySequence(collections.abc.Sequence):
    """A sequence that is neither a list nor a tuple."""

    def __init__(self, items):
        self._items = list(items)

    def __len__(self):
        return len(self._items)

    def __getitem__(self, index):
        return self._items[index]


class ScriptedSequence:
    """A sequence that runs `change(items)` once, just before item fetch
    number `at_fetch` (1-based), and counts fetches. The converter's check
    reads every item first, so with n items fetch n+1 is the conversion's
    first."""

    def __init__(self, items, at_fetch=0, change=None):
        self.items = list(items)
        self.fetches = 0
        self._at_fetch = at_fetch
        self._change = change

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        self.fetches += 1
        if self.fetches == self._at_fetch:
            self._change(self.items)
        return self.items[index]


def raise_(error):
    def change(items):
        raise error
    return change


# -- empty containers, sequences, round trips ---------------------------------

@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("kind", KINDS)
def test_empty_containers(qapp, kind, via):
    empty = {} if kind == "map" else []
    assert vnprobe.from_cpp(kind, 0, via=via) == empty
    assert vnprobe.to_cpp(kind, empty, via=via) == empty
    assert vnprobe.cpp_size(kind, empty, via=via) == 0
    if kind != "map":
        assert vnprobe.to_cpp(kind, (), via=via) == []


@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("make", [list, tuple, ReadOnlySequence], ids=["list", "tuple", "sequence"])
@pytest.mark.parametrize("kind", LIST_KINDS)
def test_any_accepted_sequence_converts_like_a_list(actions, kind, make, via):
    items = elements(kind, actions)
    result = vnprobe.to_cpp(kind, make(items), via=via)
    assert type(result) is list
    assert len(result) == len(items)
    for got, expected in zip(result, items):
        if kind == "actions":
            assert got is expected
        else:
            assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("via", VIAS)
def test_a_str_is_a_sequence_of_strings(qapp, via):
    assert vnprobe.to_cpp("strings", "abc", via=via) == ["a", "b", "c"]


@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("kind, fill, expected", [
    ("strings", None, ["0", "1", "2", "3"]),
    ("variants", None, [0, 1, 2, 3]),
    ("variants", "same", ["same"] * 4),
    ("strings", "same", ["same"] * 4),
])
def test_cpp_lists_round_trip_element_by_element(qapp, kind, fill, expected, via):
    from_cpp = vnprobe.from_cpp(kind, 4, fill=fill, via=via)
    assert from_cpp == expected
    back = vnprobe.to_cpp(kind, from_cpp, via=via)
    assert back == from_cpp and back is not from_cpp
    assert [type(x) for x in back] == [type(x) for x in expected]


@pytest.mark.parametrize("via", VIAS)
def test_cpp_map_round_trips_entry_by_entry(qapp, via):
    from_cpp = vnprobe.from_cpp("map", 5, via=via)
    assert from_cpp == {f"key{i:07d}": i for i in range(5)}
    assert list(from_cpp) == sorted(from_cpp)
    assert vnprobe.to_cpp("map", from_cpp, via=via) == from_cpp


@pytest.mark.parametrize("via", VIAS)
def test_map_reaches_python_in_qstring_key_order(qapp, via):
    # QString compares UTF-16 code units: U+10000 (a surrogate pair, D800 DC00)
    # sorts before U+FFFF, unlike in Python's code-point order.
    keys = ["\uffff", "a", "B", "\U00010000", ""]
    result = vnprobe.to_cpp("map", {key: i for i, key in enumerate(keys)}, via=via)
    assert list(result) == ["", "B", "a", "\U00010000", "\uffff"]
    assert [entry[0] for entry in vnprobe.cpp_details("map", result, via=via)] == list(result)


# -- QAction identity and ownership --------------------------------------------

@pytest.fixture(params=["python-owned", "parented"])
def owned_action(request, qapp):
    """An action owned by Python, or one made by C++ inside a menu that owns it."""
    if request.param == "python-owned":
        action = QtWidgets.QAction("mine")
        yield action, None
        delete_cpp(action)
    else:
        menu = QtWidgets.QMenu()
        yield menu.addAction("the menu's"), menu
        delete_cpp(menu)


@pytest.mark.parametrize("via", VIAS)
def test_same_action_twice_is_one_object_and_one_pointer(owned_action, actions, via):
    action, owner = owned_action
    owned_before = shiboken2.ownedByPython(action)
    value = [action, actions[0], action]
    assert vnprobe.cpp_details("actions", value, via=via) == [address(action), address(actions[0]), address(action)]
    back = vnprobe.to_cpp("actions", value, via=via)
    assert back[0] is action and back[2] is action and back[1] is actions[0]
    assert shiboken2.ownedByPython(action) == owned_before
    assert action.parent() is owner


@pytest.mark.parametrize("via", VIAS)
def test_host_made_action_twice_arrives_as_one_object_it_does_not_own(qapp, via):
    parent = QtCore.QObject()
    result = vnprobe.from_cpp("actions", 2, new_action_parent=parent, via=via)
    assert result[0] is result[1]
    action = result[0]
    assert isinstance(action, QtWidgets.QAction)
    assert not shiboken2.ownedByPython(action) and not shiboken2.createdByPython(action)
    assert action.parent() is parent
    assert vnprobe.cpp_details("actions", result, via=via) == [address(action)] * 2
    del parent  # the owner deletes the action
    assert not shiboken2.isValid(action)


@pytest.mark.parametrize("via", VIAS)
def test_null_and_deleted_actions(actions, via):
    assert vnprobe.from_cpp("actions", 2, via=via) == [None, None]
    deleted = actions[1]
    delete_cpp(deleted)
    assert vnprobe.cpp_details("actions", [actions[0], deleted], via=via) == [address(actions[0]), 0]


# -- appending and inserting ---------------------------------------------------

@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("kind", LIST_KINDS)
def test_lists_are_appended_after_existing_elements(actions, kind, via):
    items = elements(kind, actions)
    old, new = items[:1], items[1:] + items[:1]
    result = vnprobe.to_cpp(kind, new, into=old, via=via)
    assert len(result) == 4
    assert all((a is b) if kind == "actions" else (a == b) for a, b in zip(result, old + new))


@pytest.mark.parametrize("via", VIAS)
def test_map_insert_keeps_old_entries_and_replaces_equal_keys(qapp, via):
    result = vnprobe.to_cpp("map", {"b": "new", "c": 3}, into={"a": 1, "b": "old"}, via=via)
    assert result == {"a": 1, "b": "new", "c": 3}


@pytest.mark.parametrize("via", VIAS)
def test_map_insert_keeps_the_stored_key(qapp, via):
    # '' converts to an empty QString, equal to the null one the map holds:
    # the value is replaced, the stored (null) key stays.
    details = vnprobe.cpp_details("map", {"": 5, "b": 1}, null_key=True, via=via)
    assert details == [("", True, "int"), ("b", False, "int")]
    assert vnprobe.cpp_details("map", {"": 5}, via=via) == [("", False, "int")]


class DistinctKey(str):
    """Equal text, yet a dictionary key of its own."""
    __hash__ = object.__hash__

    def __eq__(self, other):
        return self is other


@pytest.mark.parametrize("via", VIAS)
def test_keys_that_convert_equal_keep_the_value_iterated_last(qapp, via):
    value = {DistinctKey("k"): "first", DistinctKey("k"): "last", "a": 0}
    assert len(value) == 3
    assert vnprobe.to_cpp("map", value, via=via) == {"a": 0, "k": "last"}


# -- what the checks refuse ----------------------------------------------------

def generator():
    yield "a"


NOT_CONVERTIBLE = [
    ("strings", lambda a: [1]),
    ("strings", lambda a: ["a", b"b"]),
    ("strings", lambda a: (x for x in "ab")),
    ("strings", lambda a: {"a": "b"}),
    ("strings", lambda a: 5),
    ("strings", lambda a: None),
    ("actions", lambda a: [QtCore.QObject()]),
    ("actions", lambda a: [a[0], None]),
    ("actions", lambda a: ["a"]),
    ("actions", lambda a: iter(a)),
    ("actions", lambda a: {a[0]: 1}),
    ("actions", lambda a: a[0]),
    ("variants", lambda a: generator()),
    ("variants", lambda a: {"a": 1}),
    ("variants", lambda a: 5),
    ("variants", lambda a: None),
    ("map", lambda a: {1: "one"}),
    ("map", lambda a: {b"key": 1}),
    ("map", lambda a: {"a": 1, ("t",): 2}),
    ("map", lambda a: [("a", 1)]),
    ("map", lambda a: (x for x in [("a", 1)])),
    ("map", lambda a: None),
]


@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("kind, make", NOT_CONVERTIBLE)
def test_check_refuses_without_error_and_conversion_raises_type_error(actions, kind, make, via):
    value = make(actions)
    assert vnprobe.can_convert(kind, value, via=via) is False  # raises if the check left an error
    with pytest.raises(TypeError, match=r"cannot be converted to Q"):
        vnprobe.to_cpp(kind, value, via=via)


@pytest.mark.parametrize("via", VIAS)
def test_none_as_a_string_becomes_a_null_qstring(qapp, via):
    # PySide2's QString conversion accepts None.
    assert vnprobe.cpp_details("strings", ["a", None], via=via) == [(False, 1), (True, 0)]
    assert vnprobe.to_cpp("strings", ["a", None], via=via) == ["a", ""]
    assert vnprobe.cpp_details("map", {None: 1, "a": 2}, via=via) == [("", True, "int"), ("a", False, "int")]


# -- strings and variants cross as PySide2 converts their elements ------------

STRINGS = ["", "plain", "Grüße", "日本語", "\U0001F600 smile", "a\0b", "tab\tnew\nline"]


@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("text", STRINGS)
def test_strings_cross_as_pyside2_converts_a_qstring(qapp, text, via):
    # Python to C++: PySide2's QString conversion (which ends a str at an
    # embedded NUL) decides the element.
    assert vnprobe.to_cpp("strings", [text, text], via=via) == [pyside_string(text)] * 2
    assert vnprobe.to_cpp("map", {text: text}, via=via) == {pyside_string(text): pyside_string(text)}
    # C++ to Python: a QString made by the host crosses whole, NUL included.
    assert vnprobe.from_cpp("strings", 2, fill=text, via=via) == [text, text]


@pytest.mark.parametrize("via", VIAS)
def test_strings_keep_their_utf16_form_and_are_never_null(qapp, via):
    details = vnprobe.cpp_details("strings", ["", "é", "\U0001F600"], via=via)
    assert details == [(False, 0), (False, 1), (False, 2)]


VARIANTS = [
    (7, "int"),
    (-2 ** 40, "qlonglong"),
    (2.5, "double"),
    (True, "bool"),
    ("text", "QString"),
    ("", "QString"),
    ([1, "x", None], "QVariantList"),
    (["a", "b"], "QStringList"),
    ([], "QStringList"),
    ({"k": [1, {"n": 2.0}]}, "QVariantMap"),
    ({}, "QVariantMap"),
    (None, None),
    (b"by\0tes", "PySide::PyObjectWrapper"),
    (QtCore.QPoint(3, -4), "QPoint"),
    (QtCore.QByteArray(b"raw"), "QByteArray"),
]


@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("value, cpp_type", VARIANTS, ids=[repr(v[0]) for v in VARIANTS])
def test_variants_round_trip_as_pyside2_converts_a_qvariant(qapp, value, cpp_type, via):
    expected = pyside_variant(value)
    for result in (vnprobe.to_cpp("variants", [value], via=via)[0],
                   vnprobe.to_cpp("map", {"k": value}, via=via)["k"]):
        assert result == expected and type(result) is type(expected)
    assert vnprobe.cpp_details("variants", [value], via=via) == [cpp_type]
    assert vnprobe.cpp_details("map", {"k": value}, via=via) == [("k", False, cpp_type)]


def test_variants_from_cpp_arrive_as_pyside2_converts_them(qapp):
    point = QtCore.QPoint(1, 2)
    result = vnprobe.from_cpp("variants", 2, fill=point)
    assert result == [point, point] and result[0] is not result[1]
    assert vnprobe.from_cpp("map", 2, fill=[1, "x"]) == {"key0000000": [1, "x"], "key0000001": [1, "x"]}


@pytest.mark.filterwarnings("ignore:libshiboken. Overflow:RuntimeWarning")
@pytest.mark.parametrize("via", VIAS)
def test_element_conversion_error_is_raised(qapp, via):
    # PySide2's QVariant conversion cannot hold an int beyond 64 bits.
    with pytest.raises(OverflowError):
        vnprobe.to_cpp("variants", [1, 2 ** 70, 3], via=via)


# -- sound behaviour where conversions fail or inputs change ------------------

@pytest.mark.parametrize("kind", ["variants", "map"])
@pytest.mark.parametrize("position", [0, 2, 4])
def test_element_that_cannot_reach_python_drops_the_result(qapp, kind, position):
    with pytest.raises(RuntimeError, match="Can't find converter for 'OpaqueHostValue'"):
        vnprobe.from_cpp(kind, 5, unconvertible_at=position)
    assert vnprobe.from_cpp(kind, 5)  # the interpreter and the converter carry on


@pytest.mark.parametrize("kind", LIST_KINDS)
def test_item_that_cannot_be_fetched_ends_the_conversion_with_its_error(actions, kind):
    value = ScriptedSequence(elements(kind, actions), 3 + 2, raise_(KeyError("second item gone")))
    with pytest.raises(KeyError, match="second item gone"):
        vnprobe.to_cpp(kind, value)
    assert value.fetches == 3 + 2  # the check's three, then two: nothing after the failure


@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("kind", LIST_KINDS)
def test_sequence_that_shrinks_is_followed_to_its_current_end(actions, kind, via):
    items = elements(kind, actions)
    result = vnprobe.to_cpp(kind, ScriptedSequence(items, 3 + 1, list.pop), via=via)
    assert result == items[:2]


@pytest.mark.parametrize("via", VIAS)
def test_sequence_that_grows_is_followed_to_its_current_end(qapp, via):
    value = ScriptedSequence(["a", "b"], 2 + 1, lambda items: items.append("late"))
    assert vnprobe.to_cpp("strings", value, via=via) == ["a", "b", "late"]


@pytest.mark.parametrize("kind", LIST_KINDS)
@pytest.mark.parametrize("fault", ["item", "length"])
def test_check_refuses_unreadable_sequences_without_error(actions, kind, fault):
    items = elements(kind, actions)

    class Unreadable(ScriptedSequence):
        def __len__(self):
            if fault == "length":
                raise ValueError("no length")
            return len(self.items)

    def unreadable():
        return Unreadable(items, 2 if fault == "item" else 0, raise_(IndexError("unreadable")))

    assert vnprobe.can_convert(kind, unreadable()) is False
    with pytest.raises(TypeError, match="cannot be converted"):
        vnprobe.to_cpp(kind, unreadable())


def test_action_list_whose_items_change_after_the_check_is_refused_whole(actions):
    def swap_in_a_str(items):
        items[1] = "not an action"

    with pytest.raises(TypeError, match="expected a QAction item, got str"):
        vnprobe.to_cpp("actions", ScriptedSequence(actions, 3 + 1, swap_in_a_str))


# -- where VnMessageUI's converters and PySide2's differ ----------------------

def test_length_decides_how_many_items_are_read(qapp):
    """Ours read through the length and item access; PySide2's iterate the
    object, so an object that serves more items than its length claims gives
    PySide2 all of them."""

    class ServesFive:
        def __len__(self):
            return 2

        def __getitem__(self, index):
            if index >= 5:
                raise IndexError(index)
            return f"s{index}"

    assert vnprobe.to_cpp("strings", ServesFive()) == ["s0", "s1"]
    assert vnprobe.to_cpp("strings", ServesFive(), via="PySide2") == [f"s{i}" for i in range(5)]


PYSIDE2_FAULT = textwrap.dedent("""
    from PySide2 import QtWidgets
    app = QtWidgets.QApplication([])
    import vnprobe
    action = QtWidgets.QAction("a")
    KIND = "{kind}"

    class Unreadable:
        def __len__(self):
            return 2
        def __getitem__(self, index):
            if index == 1:
                raise IndexError(index)
            return action if KIND == "actions" else "a"

    class BadLength:
        def __len__(self):
            raise ValueError("no length")
        def __getitem__(self, index):
            return "a"

    class Swaps:
        fetches = 0
        def __len__(self):
            return 2
        def __getitem__(self, index):
            if index >= 2:
                raise IndexError(index)
            self.fetches += 1
            return action if self.fetches <= 2 else "not an action"

    # A nested list whose conversion empties the container it is in.
    owner = [None]

    class Empties(list):
        def __len__(self):
            owner[0].clear()
            return list.__len__(self)

        def __iter__(self):
            owner[0].clear()
            return list.__iter__(self)

    def emptied(container):
        owner[0] = container
        return container

    try:
        print("result", {call})
    except Exception as error:
        print("raised", type(error).__name__)
""")


# PySide2's faults read freed objects; Python's debug allocator overwrites
# freed memory, so such a read crashes every time instead of now and then.
FREED_MEMORY_OVERWRITTEN = {"PYTHONMALLOC": "debug"}


def outcome(run):
    if run.returncode < 0:
        return "crash"
    assert run.returncode == 0, run.stderr
    return run.stdout.strip().splitlines()[-1]


@pytest.mark.parametrize("kind, call, ours, pyside2", [
    # The runtime's sequence checks read each item without testing the fetch.
    ("strings", "vnprobe.can_convert(KIND, Unreadable(), via=VIA)", "result False", "crash"),
    ("variants", "vnprobe.can_convert(KIND, Unreadable(), via=VIA)", "result False", "crash"),
    ("actions", "vnprobe.can_convert(KIND, Unreadable(), via=VIA)", "result False", "crash"),
    # convertibleSequenceTypes answers true with the length's error pending.
    ("strings", "vnprobe.can_convert(KIND, BadLength(), via=VIA)", "result False", "raised ValueError"),
    # An action list whose items change after the check: PySide2 reads the
    # str as a wrapper.
    ("actions", "vnprobe.to_cpp(KIND, Swaps(), via=VIA)", "raised TypeError", "crash"),
    # A QVariant PySide2 cannot convert: PySide2's list keeps the null
    # element and is returned with the error set; its dictionary is handed
    # the null value.
    ("variants", "vnprobe.from_cpp(KIND, 3, unconvertible_at=1, via=VIA)", "raised RuntimeError",
     "raised SystemError"),
    ("map", "vnprobe.from_cpp(KIND, 3, unconvertible_at=1, via=VIA)", "raised RuntimeError", "crash"),
    # A value whose conversion empties the dictionary: PySide2's conversion
    # reads the pairs PyDict_Next lends, freed by then. Ours hold each pair and follow the dictionary to
    # its current end; the list converters hold their items.
    ("map", "vnprobe.to_cpp(KIND, emptied({'a': Empties([1, 2]), 'b': Empties(['x']), 'c': 3}), via=VIA)",
     "result {'a': [1, 2]}", "crash"),
    ("variants", "vnprobe.to_cpp(KIND, emptied([Empties([1, 2]), Empties(['x']), 3]), via=VIA)",
     "result [[1, 2]]", "result [[1, 2]]"),
])
def test_faults_of_pyside2_converters_that_ours_handle(python_runner, kind, call, ours, pyside2):
    for via, expected in (("VnMessageUI", ours), ("PySide2", pyside2)):
        code = PYSIDE2_FAULT.format(kind=kind, call=call.replace("VIA", repr(via)))
        assert outcome(python_runner(code, env=FREED_MEMORY_OVERWRITTEN, timeout=60)) == expected, via


def test_qsettings_crashes_where_our_map_converter_does_not(python_runner, tmp_path):
    # The same dictionary through PySide2's QSettings.setValue and through
    # the host API that takes our QMap<QString,QVariant>.
    code = PYSIDE2_FAULT.format(kind="map", call=(
        "QtCore.QSettings(PATH, QtCore.QSettings.IniFormat).setValue('k', "
        "emptied({'a': Empties([1, 2]), 'b': Empties(['x'])}))"))
    code = code.replace("import vnprobe", f"import vnprobe\nfrom PySide2 import QtCore\nPATH = {str(tmp_path / 's.ini')!r}")
    assert outcome(python_runner(code, env=FREED_MEMORY_OVERWRITTEN, timeout=60)) == "crash"


# -- the vnhost functions' own argument handling -------------------------------

@pytest.mark.parametrize("call, error, message", [
    (lambda: vnprobe.to_cpp("lists", []), ValueError, "kind must be"),
    (lambda: vnprobe.to_cpp("strings", [], via="Qt"), ValueError, "via must be"),
    (lambda: vnprobe.to_cpp("strings"), TypeError, "value"),
    (lambda: vnprobe.to_cpp("strings", [], []), TypeError, "positional"),
    (lambda: vnprobe.to_cpp("strings", ["a"], into=[1]), TypeError, "into: list cannot be converted"),
    (lambda: vnprobe.to_cpp("strings", [], null_key=True), TypeError, "null_key needs kind 'map'"),
    (lambda: vnprobe.from_cpp("strings", -1), ValueError, "must not be negative"),
    (lambda: vnprobe.from_cpp("strings", 1, fill=1), TypeError, "fill: int is not an element"),
    (lambda: vnprobe.from_cpp("actions", 1, fill="a"), TypeError, "fill: str is not an element"),
    (lambda: vnprobe.from_cpp("strings", 1, unconvertible_at=0), TypeError, "needs QVariant elements"),
    (lambda: vnprobe.from_cpp("variants", 1, new_action_parent=QtCore.QObject()), TypeError, "needs kind 'actions'"),
    (lambda: vnprobe.from_cpp("actions", 1, new_action_parent=1), TypeError, "must be a QObject"),
    (lambda: vnprobe.can_convert(kind="map"), TypeError, "value"),
])
def test_argument_errors(qapp, call, error, message):
    with pytest.raises(error, match=message):
        call()

