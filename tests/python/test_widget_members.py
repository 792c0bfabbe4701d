"""The members the host widget adds to QWidget's API (the bound on entries):
bound by the module with its checks, never reached through PySide2's
generic meta-object path. Their int argument is taken as PySide2 takes one
(side by side with QWidget.setMaximumWidth) and refused with a clear error
and the state kept; a member kept past its widget, or connected to a signal,
raises or is dropped, never crashes; and every member of the widget's own
meta-object is bound, stubbed and documented."""
import ast
import decimal
import enum
import fractions
import inspect
import pydoc
import re
import threading

import pytest
from PySide2 import QtCore, QtWidgets

import VnMessageUI
import vnmessageui_logging
import vnprobe
from conftest import (ROOT, WIDGET_ORIGINS, join_all, live_widgets, refused_like_pyside2, run_python,
                      widget_meta_object)
from test_stubs import VN_STUB, class_members, stub_class

CLASS = VnMessageUI.VnMessageUI
# What the host widget adds to QWidget's API, bound beside the class's own
# table; the stub marks those for the GUI thread only.
ADDITIONS = {"maximumEntries", "setMaximumEntries", "droppedEntries"}
GUIDE = ROOT / "docs" / "guide.md"


class Index:
    def __index__(self):
        return 7


class IntOnly:
    """Python itself does not take __int__ alone for an integer argument."""
    def __int__(self):
        return 7


class Loud(int):
    """A message shows the number, not an argument's own repr (any code)."""
    def __repr__(self):
        raise AssertionError("repr called")


class LoudFloat(float):
    def __repr__(self):
        raise AssertionError("repr called")


class Level(enum.IntEnum):
    SOME = 9


# value -> what PySide2's setMaximumWidth keeps, or None where it refuses
# with TypeError. Ours takes the same and keeps the same.
ACCEPTED_ALIKE = [
    pytest.param(5, 5, id="int"),
    pytest.param(True, 1, id="bool"),
    pytest.param(3.7, 3, id="float truncated"),
    pytest.param(-0.5, 0, id="float truncated to 0"),
    pytest.param(Index(), 7, id="__index__"),
    pytest.param(Level.SOME, 9, id="IntEnum"),
    pytest.param(QtCore.Qt.AlignLeft, 1, id="Qt enum"),
]
REFUSED_ALIKE = [
    pytest.param("x", id="str"),
    pytest.param(None, id="None"),
    pytest.param([5], id="list"),
    pytest.param(b"5", id="bytes"),
    pytest.param(object(), id="object"),
]


@pytest.fixture
def log(qapp):
    widget = CLASS(maximumEntries=100)
    yield widget


@pytest.mark.parametrize("value, kept", ACCEPTED_ALIKE)
def test_an_int_argument_is_taken_as_pyside2_takes_one(log, value, kept):
    theirs = QtWidgets.QWidget()
    theirs.setMaximumWidth(value)
    log.setMaximumEntries(value)
    assert log.maximumEntries() == theirs.maximumWidth() == kept
    assert log.property("maximumEntries") == kept


@pytest.mark.parametrize("value", REFUSED_ALIKE)
def test_what_pyside2_refuses_is_a_type_error_naming_the_method(log, value):
    message = refused_like_pyside2(lambda: QtWidgets.QWidget().setMaximumWidth(value),
                                   lambda: log.setMaximumEntries(value),
                                   "PySide2.QtWidgets.QWidget.setMaximumWidth",
                                   "VnMessageUI.VnMessageUI.setMaximumEntries")
    assert message.startswith("'VnMessageUI.VnMessageUI.setMaximumEntries' called with wrong argument")
    assert log.maximumEntries() == 100


BAD_BOUNDS = [
    # value, error, what the message says after the function's name
    pytest.param(2**31, OverflowError, "2147483648 is out of range (0 to 2147483647; 0 keeps every entry)",
                 id="just beyond"),
    pytest.param(2**64, OverflowError, "18446744073709551616 is out of range", id="beyond 64 bits"),
    pytest.param(1e10, OverflowError, "10000000000.0 is out of range", id="float beyond"),
    pytest.param(float("inf"), OverflowError, "inf is out of range", id="infinity"),
    pytest.param(-1, ValueError, "must not be negative, got -1 (0 keeps every entry)", id="negative"),
    pytest.param(-2**40, ValueError, "must not be negative, got -1099511627776", id="negative beyond"),
    pytest.param(-2.7, ValueError, "must not be negative, got -2.7", id="negative float"),
    pytest.param(float("nan"), ValueError, "must be a number, got nan", id="nan"),
    pytest.param(Loud(-3), ValueError, "must not be negative, got -3 (0 keeps", id="int subclass"),
    pytest.param(LoudFloat(3e9), OverflowError, "3000000000.0 is out of range", id="float subclass"),
    # PySide2 takes these for numbers and then fails inside its converter
    # (an empty OverflowError after printing a TypeError); Python says what
    # they are: not integers.
    pytest.param(IntOnly(), TypeError, "called with wrong argument types", id="__int__ only"),
    pytest.param(fractions.Fraction(7, 2), TypeError, "called with wrong argument types", id="Fraction"),
    pytest.param(decimal.Decimal("7.5"), TypeError, "called with wrong argument types", id="Decimal"),
    pytest.param(3 + 0j, TypeError, "called with wrong argument types", id="complex"),
]


@pytest.mark.parametrize("value, error, message", BAD_BOUNDS)
def test_a_bound_out_of_range_or_negative_is_refused_and_the_bound_kept(log, recwarn, value, error, message):
    with pytest.raises(error) as raised:
        log.setMaximumEntries(value)
    assert message in str(raised.value)
    if error is not TypeError:
        assert str(raised.value).startswith("VnMessageUI.VnMessageUI.setMaximumEntries(): maximum ")
    assert log.maximumEntries() == 100
    assert [str(w.message) for w in recwarn] == []  # no RuntimeWarning beside the error


@pytest.mark.parametrize("value, error, message", BAD_BOUNDS + [
    pytest.param("x", TypeError, "maximumEntries must be an int, got str", id="str"),
    pytest.param(None, TypeError, "maximumEntries must be an int, got NoneType", id="None"),
    pytest.param([5], TypeError, "maximumEntries must be an int, got list", id="list"),
])
def test_the_constructor_keyword_takes_the_same_rules_and_makes_no_widget(qapp, value, error, message):
    if error is TypeError:
        message = message.replace("called with wrong argument types", "maximumEntries must be an int")
    before = live_widgets()
    with pytest.raises(error) as raised:
        CLASS(maximumEntries=value)
    assert str(raised.value).startswith("VnMessageUI.VnMessageUI(): maximumEntries ")
    assert message.replace("maximum ", "") in str(raised.value)
    assert live_widgets() == before


@pytest.mark.parametrize("value, kept", ACCEPTED_ALIKE)
def test_the_constructor_keyword_takes_what_pyside2_s_keyword_takes(qapp, value, kept):
    assert CLASS(maximumEntries=value).maximumEntries() == QtWidgets.QWidget(maximumWidth=value).maximumWidth() == kept


def test_the_constructor_keyword_is_converted_before_the_parent_is_taken(qapp):
    # Code run by the bound's conversion deletes the parent: the parent is
    # looked at afterwards, so the constructor refuses it instead of making
    # the widget a child of freed memory.
    parent = QtWidgets.QWidget()

    class DeletesTheParent:
        def __index__(self):
            vnprobe.delete_qobject(parent)
            return 5

    with pytest.raises(RuntimeError, match="already deleted"):
        CLASS(parent, maximumEntries=DeletesTheParent())


def test_an_argument_whose_conversion_deletes_the_widget_is_refused(qapp):
    parent = QtWidgets.QWidget()
    log = CLASS(parent)

    class DeletesTheWidget:
        def __index__(self):
            vnprobe.delete_qobject(parent)
            return 5

    with pytest.raises(RuntimeError, match=r"Internal C\+\+ object \(VnMessageUI.VnMessageUI\) already deleted"):
        log.setMaximumEntries(DeletesTheWidget())


def test_a_raising_index_is_passed_on_and_the_bound_kept(log):
    class Raises:
        def __index__(self):
            raise LookupError("mine")

    with pytest.raises(LookupError, match="mine"):
        log.setMaximumEntries(Raises())
    assert log.maximumEntries() == 100


def test_the_bound_set_from_python_bounds_the_log(qapp):
    log = CLASS()
    log.setMaximumEntries(3)
    for i in range(5):
        vnmessageui_logging.log(log, 1, f"e{i}")
    QtWidgets.QApplication.processEvents()
    assert vnprobe.history_of(log) == [f"[info] script: e{i}" for i in range(2, 5)]


# --- the widget gone, a member kept, a connection ----------------------------

# The three ways that crashed when PySide2's meta-object path handed these
# members out: each prints what it ended with.
RECIPES = {
    "a temporary's member": ("""
print(VnMessageUI.VnMessageUI().maximumEntries(), VnMessageUI.VnMessageUI(maximumEntries=4).droppedEntries())
""", "10000 0"),
    "a member kept past its widget": ("""
parent = QtWidgets.QWidget()
log = VnMessageUI.VnMessageUI(parent)
members = [log.maximumEntries, log.setMaximumEntries, log.droppedEntries]
del log, parent
gc.collect()
for member, args in zip(members, [(), (5,), ()]):
    try:
        member(*args)
    except RuntimeError as error:
        print(error)
""", "\n".join(["Internal C++ object (VnMessageUI.VnMessageUI) already deleted."] * 3)),
    "a member kept while its parent dies": ("""
parent = QtWidgets.QWidget()
log = VnMessageUI.VnMessageUI(parent)
m = log.maximumEntries
del parent
gc.collect()
try:
    m()
except RuntimeError as error:
    print(error)
""", "Internal C++ object (VnMessageUI.VnMessageUI) already deleted."),
    "a connection outliving its widget": ("""
spin = QtWidgets.QSpinBox()
# Ours, and PySide2's own setter the same way.
for make, setter, getter in [(VnMessageUI.VnMessageUI, "setMaximumEntries", "maximumEntries"),
                             (QtWidgets.QWidget, "setMaximumWidth", "maximumWidth")]:
    widget = make()
    spin.valueChanged.connect(getattr(widget, setter))
    spin.setValue(spin.value() + 8)
    print(getattr(widget, getter)())
    del widget
    gc.collect()
    spin.setValue(spin.value() + 1)
    print("survived")
# The widget deleted by its parent while its Python object lives on.
parent = QtWidgets.QWidget()
kept = VnMessageUI.VnMessageUI(parent)
spin.valueChanged.connect(kept.setMaximumEntries)
del parent
gc.collect()
spin.setValue(30)
print("survived its parent")
""", "8\nsurvived\n17\nsurvived\nsurvived its parent"),
}
RECIPE_HEAD = """
import gc
from PySide2 import QtWidgets
app = QtWidgets.QApplication([])
import VnMessageUI
"""


@pytest.mark.parametrize("name", sorted(RECIPES))
def test_members_never_reach_a_widget_that_is_gone(name):
    code, expected = RECIPES[name]
    result = run_python(RECIPE_HEAD + code, env={"PYTHONMALLOC": "debug"})
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.strip() == expected


@pytest.mark.parametrize("origin", sorted(WIDGET_ORIGINS))
def test_a_member_keeps_a_temporary_alive_for_the_call(qapp, origin):
    member = WIDGET_ORIGINS[origin](None).setMaximumEntries
    if origin == "host-made":
        vnprobe.delete_widget(member.__self__)  # C++ owns it
        with pytest.raises(RuntimeError, match="already deleted"):
            member(5)
        return
    member(5)
    assert member.__self__.maximumEntries() == 5


# --- threads ------------------------------------------------------------------

def test_the_reads_work_from_any_thread_and_the_setter_refuses_there(qapp):
    log = CLASS(maximumEntries=42)
    outcome = {}

    def worker():
        outcome["read"] = (log.maximumEntries(), log.droppedEntries())
        try:
            log.setMaximumEntries(Index())
        except RuntimeError as error:
            outcome["set"] = str(error)

    thread = threading.Thread(target=worker)
    thread.start()
    join_all([thread], timeout=30)
    assert outcome["read"] == (42, 0)
    assert outcome["set"].startswith("VnMessageUI.VnMessageUI.setMaximumEntries: must be called from the GUI thread")
    assert log.maximumEntries() == 42


@pytest.mark.parametrize("origin", sorted(WIDGET_ORIGINS))
def test_reads_from_threads_while_the_gui_thread_deletes_the_widget_stop_cleanly(qapp, origin):
    # Each read holds the interpreter lock from its validity check to its
    # answer, and the widget's destruction marks it invalid under the lock
    # first: a reader sees a whole widget or the "already deleted" error.
    parent = QtWidgets.QWidget()
    log = WIDGET_ORIGINS[origin](parent)
    reads = [log.maximumEntries, log.droppedEntries]
    started = threading.Barrier(5, timeout=30)
    outcomes = []

    def reader():
        started.wait(30)
        for _ in range(200_000):
            try:
                for read in reads:
                    read()
            except RuntimeError as error:
                outcomes.append(str(error))
                return
        outcomes.append("never deleted")

    threads = [threading.Thread(target=reader) for _ in range(4)]
    for thread in threads:
        thread.start()
    started.wait(30)
    vnprobe.delete_qobject(parent)
    join_all(threads, timeout=60)
    name = "Subclass" if origin == "subclass" else "VnMessageUI.VnMessageUI"
    assert outcomes == [f"Internal C++ object ({name}) already deleted."] * 4


# --- discoverable ---------------------------------------------------------------

@pytest.mark.parametrize("name, signature", [
    ("maximumEntries", "(self) -> int"),
    ("setMaximumEntries", "(self, maximum: int) -> None"),
    ("droppedEntries", "(self) -> int"),
])
def test_dir_help_and_signature_show_each_addition(qapp, name, signature):
    assert name in dir(CLASS) and name in dir(CLASS())
    assert str(inspect.signature(getattr(CLASS, name))) == signature
    assert str(inspect.signature(getattr(CLASS(), name))) == signature
    text = pydoc.render_doc(CLASS, renderer=pydoc.plaintext)
    assert f"{name}{signature}\n |      {getattr(CLASS, name).__doc__}" in text


def test_an_addition_from_the_class_is_a_method_descriptor(qapp):
    descriptor = CLASS.maximumEntries
    assert inspect.ismethoddescriptor(descriptor) and inspect.isroutine(descriptor)
    assert repr(descriptor) == "<method 'maximumEntries' of 'VnMessageUI.VnMessageUI' objects>"
    assert (descriptor.__name__, descriptor.__qualname__, descriptor.__objclass__) == \
        ("maximumEntries", "VnMessageUI.maximumEntries", CLASS)
    log = CLASS(maximumEntries=6)
    assert descriptor(log) == 6 and descriptor.__get__(log)() == 6
    CLASS.setMaximumEntries(log, 8)
    assert log.maximumEntries() == 8
    with pytest.raises(TypeError, match="doesn't apply to a 'PySide2.QtWidgets.QWidget' object"):
        descriptor(QtWidgets.QWidget())
    with pytest.raises(TypeError, match="needs an argument"):
        descriptor()
    with pytest.raises(TypeError, match=r"takes no arguments \(1 given\)"):
        log.maximumEntries(1)
    with pytest.raises(TypeError, match="cannot create"):
        type(descriptor)()


def test_a_subclass_overriding_an_addition_gets_its_own(qapp):
    class Capped(CLASS):
        def setMaximumEntries(self, maximum):
            super().setMaximumEntries(min(maximum, 50))

    log = Capped()
    log.setMaximumEntries(1000)
    assert log.maximumEntries() == 50


# --- one source: the widget's own meta-object --------------------------------

def own_meta_members():
    """name -> kind of each method, signal and property the widget's
    meta-object declares beyond QWidget's."""
    meta = widget_meta_object()
    members = {name: kind for name, kind, own in meta["methods"] if own}
    members.update((name, "property") for name, _, _, own in meta["properties"] if own)
    return members


def writable_property(name):
    return any(writable for prop, _, writable, _ in widget_meta_object()["properties"] if prop == name)


def guide_member_table():
    """The names in the first column of the guide's table of the widget's members."""
    text = GUIDE.read_text(encoding="utf-8")
    section = re.search(r"^Its members:\n\n(\|.*?)\n\n", text, re.S | re.M).group(1)
    return {name for row in section.splitlines()[2:] for name in re.findall(r"`(\w+)", row.split("|")[1])}


def stub_docstrings():
    """name -> docstring of each member of the stub's class: a function's own,
    or the string that follows an attribute (what editors show for it)."""
    body = stub_class().body
    docstrings = {node.name: ast.get_docstring(node) for node in body if isinstance(node, ast.FunctionDef)}
    for node, following in zip(body, body[1:] + [None]):
        if isinstance(node, ast.AnnAssign) and isinstance(following, ast.Expr) \
                and isinstance(following.value, ast.Constant) and isinstance(following.value.value, str):
            docstrings[node.target.id] = following.value.value
    return docstrings


def test_every_member_of_the_widgets_meta_object_is_bound_stubbed_and_documented(qapp):
    members = own_meta_members()
    assert ADDITIONS | {"clearLog", "saveLog", "customMenu", "messageLogged"} <= set(members)
    stub = class_members(stub_class())
    docstrings = stub_docstrings()
    documented = guide_member_table()
    problems = []
    for name, kind in sorted(members.items()):
        value = CLASS.__dict__.get(name)
        if kind == "signal":
            bound = isinstance(value, QtCore.Signal)
        elif kind == "property":
            # Read and written through the bound getter and setter of its name.
            setter = "set" + name[0].upper() + name[1:]
            bound = inspect.isroutine(CLASS.__dict__.get(name)) and (
                not writable_property(name) or inspect.isroutine(CLASS.__dict__.get(setter)))
        else:
            bound = inspect.isroutine(value) and type(value).__name__ in {"method_descriptor"}
        if not bound:
            problems.append(f"{name} ({kind}) is not bound by the module: {value!r}")
        if name not in stub:
            problems.append(f"{name} ({kind}) is missing from {VN_STUB.name}")
        elif not docstrings.get(name) or "\n" in docstrings[name].strip():
            problems.append(f"{name} ({kind}) has no one-line docstring in {VN_STUB.name}")
        if name not in documented:
            problems.append(f"{name} ({kind}) is missing from the guide's table of members")
    assert problems == []


def test_nothing_of_the_widget_reaches_python_through_the_meta_object_path(qapp):
    # PySide2 hands an unbound slot or invokable out as a MetaFunction and
    # stores it on the object; the widget's own are found in the class.
    log = CLASS()
    methods = [name for name, kind in own_meta_members().items() if kind == "method"]
    kinds = {name: type(getattr(log, name)).__name__ for name in methods}
    assert kinds == dict.fromkeys(methods, "builtin_function_or_method")
    assert set(vars(log)) & set(methods) == set()


def test_the_class_s_own_method_table_stays_the_three_methods_without_docstrings():
    assert vnprobe.method_table(CLASS) == [
        ("clearLog", 0x4, None),  # METH_NOARGS
        ("customMenu", 0x8, None),  # METH_O
        ("saveLog", 0x4, None),
    ]
    assert CLASS.__doc__ is None


def test_the_stub_s_docstrings_are_the_runtime_s():
    methods = {node.name: node for node in stub_class().body if isinstance(node, ast.FunctionDef)}
    for name in sorted(ADDITIONS):
        assert ast.get_docstring(methods[name]) == getattr(CLASS, name).__doc__, name
