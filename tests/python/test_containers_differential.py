"""Differential test: VnMessageUI's container converters, with their direct
string and variant paths, against PySide2's converters for the same C++
type names. For thousands of generated values, both directions must agree
exactly: what C++ holds (every UTF-16 unit, whether a QString is null, each
QVariant's type), what comes back to Python (values and their types, objects
by identity), and every warning, printed message and error on the way.

The generation is derandomized, so every run tries the same cases."""
import contextlib
import enum
import io
import warnings

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import shiboken2
import vnprobe
from PySide2 import QtCore

CASES = settings(max_examples=1500, derandomize=True, deadline=None, database=None,
                 suppress_health_check=list(HealthCheck))

# Characters of every width a str can be stored in, and the ones PySide2
# treats specially: NUL (ends the string on the way to C++) and surrogates
# (a lone one stays in the QString and comes back as '?').
SPECIAL_CHARACTERS = ["\0", "\ud800", "\udbff", "\udc00", "\udfff", "a", "\x7f", "\x80", "\xe9", "\xff",
                      "\u0100", "\u20ac", "\ud7ff", "\ue000", "\uffff", "\U00010000", "\U0001f600", "\U0010ffff"]
characters = st.sampled_from(SPECIAL_CHARACTERS) | st.characters(min_codepoint=0, max_codepoint=0x10FFFF)
text = st.lists(characters, max_size=12).map("".join)
# Mostly the ASCII, latin-1 and UCS-2 strings the direct paths take, of
# lengths around the paths' edges.
plain_text = st.text(alphabet=st.characters(min_codepoint=1, max_codepoint=0xD7FF), max_size=40)
strings = text | plain_text


class Str(str):
    pass


class Int(int):
    pass


class Colour(enum.IntEnum):
    RED = 1


KEEP = QtCore.QObject()  # one QObject, converted by pointer and back by identity
EDGE_INTS = [0, -1, 2**31 - 1, 2**31, -2**31, -2**31 - 1, 2**32, 2**63 - 1, 2**63, -2**63, -2**63 - 1, 2**64,
             10**40, -10**40]
others = st.sampled_from([KEEP, QtCore.QSize(3, 4), QtCore.Qt.AlignLeft, object(), (1, "a"), b"\0bytes",
                          bytearray(b"x"), Str("sub"), Int(5), Colour.RED, 1j, float("nan"), float("inf"),
                          -0.0, True, False, None])
scalars = (st.none() | st.booleans() | st.integers() | st.sampled_from(EDGE_INTS) | st.floats()
           | strings | st.binary(max_size=6) | others)
values = st.recursive(
    scalars,
    lambda children: (st.lists(children, max_size=4) | st.dictionaries(strings, children, max_size=4)
                      | st.lists(strings | st.none(), min_size=1, max_size=4)),
    max_leaves=10,
)


def typed(value):
    """The value with its type at every level, so that 1 == 1.0 == True
    still tell apart; Qt value types by value, other objects by identity."""
    if type(value) in (list, tuple):
        return (type(value).__name__, [typed(item) for item in value])
    if type(value) is dict:
        return ("dict", [(typed(k), typed(v)) for k, v in value.items()])
    if type(value) in (int, float, str, bytes, bool, type(None), complex):
        return (type(value).__name__, repr(value))
    if isinstance(value, shiboken2.Object) and not isinstance(value, QtCore.QObject):
        return (type(value).__name__, repr(value))  # a value type: a copy comes back
    return (type(value).__name__, id(value))


def outcome(function, *args, **kwargs):
    """Everything a call shows: its typed result or error, its warnings and
    what it printed. The converter's name in messages is the only part
    allowed to differ."""
    printed = io.StringIO()
    with warnings.catch_warnings(record=True) as caught, contextlib.redirect_stderr(printed):
        warnings.simplefilter("always")
        try:
            result = ("returned", typed(function(*args, **kwargs)))
        except Exception as error:  # compared, not judged
            result = ("raised", type(error).__name__, str(error))
    seen = [(w.category.__name__, str(w.message)) for w in caught]
    return repr((result, seen, printed.getvalue())).replace("VnMessageUI", "PySide2")


def fails_in_pyside2(kind, element):
    """Whether PySide2's converter fails on this one element (a list item,
    or a dict's (key, value) pair)."""
    alone = dict([element]) if kind == "map" else [element]
    with warnings.catch_warnings(), contextlib.redirect_stderr(io.StringIO()):
        warnings.simplefilter("ignore")
        try:
            vnprobe.cpp_size(kind, alone, via="PySide2")
        except Exception:  # any failure: only whether it fails counts
            return True
    return False


def up_to_first_failure(kind, value):
    """The value PySide2's result for ours is compared with. PySide2 goes on
    converting after an element failed, with that error pending, and its
    later int elements then warn of an overflow they do not have; ours stops
    at the element that failed. So a container is compared with PySide2's
    conversion of its elements up to the first one that fails."""
    if not isinstance(value, (list, tuple, dict)):
        return value
    elements = list(value.items() if isinstance(value, dict) else value)
    for index, element in enumerate(elements):
        if fails_in_pyside2(kind, element):
            kept = elements[:index + 1]
            return dict(kept) if isinstance(value, dict) else type(value)(kept)
    return value


def assert_same(function, kind, value, **kwargs):
    ours = outcome(function, kind, value, via="VnMessageUI", **kwargs)
    theirs = outcome(function, kind, value, via="PySide2", **kwargs)
    if ours != theirs and ours.startswith("(('raised'") and function is not vnprobe.from_utf16:
        theirs = outcome(function, kind, up_to_first_failure(kind, value), via="PySide2", **kwargs)
    assert ours == theirs, "%s(%r, %r): ours differs from PySide2's" % (function.__name__, kind, value)


def assert_python_to_cpp_agrees(kind, value):
    for function in (vnprobe.can_convert, vnprobe.cpp_dump, vnprobe.to_cpp):
        assert_same(function, kind, value)


@CASES
@given(st.lists(strings | st.none(), max_size=6) | st.tuples(strings, strings | st.integers()))
def test_string_lists_agree_with_pyside2(qapp, value):
    assert_python_to_cpp_agrees("strings", value)


@CASES
@given(st.lists(values, max_size=5) | st.tuples(values, values))
def test_variant_lists_agree_with_pyside2(qapp, value):
    assert_python_to_cpp_agrees("variants", value)


@CASES
@given(st.dictionaries(strings, values, max_size=5)
       | st.dictionaries(strings | st.integers() | st.none(), scalars, max_size=3))
def test_variant_maps_agree_with_pyside2(qapp, value):
    assert_python_to_cpp_agrees("map", value)
    # Inserted after what the map holds: equal keys take the new value.
    assert_same(vnprobe.cpp_dump, "map", value, into={key: 0 for key in value if isinstance(key, str)})


# Any UTF-16 content, as only C++ makes it: lone and paired surrogates, NUL,
# each width.
UNITS = [0, 0x41, 0x7F, 0x80, 0xFF, 0x100, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF]
utf16 = st.lists(st.sampled_from(UNITS) | st.integers(0, 0xFFFF)
                 | st.sampled_from([(0xD83D, 0xDE00), (0xDBFF, 0xDFFF), (0xD800, 0xDC00)]), max_size=10).map(
    lambda parts: [unit for part in parts for unit in (part if isinstance(part, tuple) else (part,))])


@CASES
@given(st.lists(utf16, max_size=5))
def test_strings_from_cpp_agree_with_pyside2(qapp, value):
    for kind in ("strings", "variants", "map"):
        assert_same(vnprobe.from_utf16, kind, value)


@pytest.mark.parametrize("kind, value, expected", [
    ("strings", ["a\0b", "\0"], [(False, (97,)), (False, ())]),
    ("strings", ["\ud800", "x\udfffy"], [(False, (0xD800,)), (False, (120, 0xDFFF, 121))]),
    ("variants", ["\0é", 2**31, -2**31, True],
     [("QString", (False, ())), ("qlonglong", 2**31), ("int", -2**31), ("bool", True)]),
])
def test_what_pyside2_does_is_what_we_do(qapp, kind, value, expected):
    """The cases the direct paths leave to PySide2, with PySide2's answer
    spelled out: a str ends at NUL, a lone surrogate stays as it is."""
    assert vnprobe.cpp_dump(kind, value) == vnprobe.cpp_dump(kind, value, via="PySide2") == expected


def test_lone_surrogates_come_back_as_question_marks(qapp):
    units = [[0x61, 0xD800], [0xDC00], [0xD83D, 0xDE00]]
    assert vnprobe.from_utf16("strings", units) == ["a?", "?", "\U0001f600"]
    assert vnprobe.from_utf16("strings", units, via="PySide2") == ["a?", "?", "\U0001f600"]


def test_big_ints_fail_as_in_pyside2(qapp):
    """Beyond 64 bits PySide2 prints a TypeError, warns and raises an empty
    OverflowError; ours does all three the same way."""
    ours = outcome(vnprobe.to_cpp, "variants", [2**64], via="VnMessageUI")
    assert ours == outcome(vnprobe.to_cpp, "variants", [2**64], via="PySide2")
    assert "OverflowError" in ours and "RuntimeWarning" in ours
