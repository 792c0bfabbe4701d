"""Property test: nested lists and dictionaries of basic values cross
QList<QVariant>, QMap<QString,QVariant> and QList<QString> through
VnMessageUI's published converters without crashing, and whatever converts
comes back equal."""
import pytest
from hypothesis import given, settings, strategies as st

import vnprobe

# PySide2's QString conversion ends a str at an embedded NUL and cannot carry
# a lone surrogate, so both are left out of the round trips (NUL is covered
# case by case elsewhere).
text = st.text(alphabet=st.characters(blacklist_categories=("Cs",), blacklist_characters="\0"), max_size=8)
# Unbounded: ints beyond 64 bits are refused with OverflowError, never a crash.
scalars = st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False) | text
values = st.recursive(
    scalars,
    lambda children: st.lists(children, max_size=5) | st.dictionaries(text, children, max_size=5),
    max_leaves=8,
)


def fits_64_bits(value):
    if isinstance(value, list):
        return all(map(fits_64_bits, value))
    if isinstance(value, dict):
        return all(map(fits_64_bits, value.values()))
    return isinstance(value, bool) or not isinstance(value, int) or -2 ** 63 <= value < 2 ** 63


def as_pyside2_returns(value):
    """A value as PySide2's QVariant conversion gives it back: a list of only
    str and None becomes a QStringList, whose None entries return as ''."""
    if isinstance(value, list):
        if value and all(item is None or isinstance(item, str) for item in value):
            return ["" if item is None else item for item in value]
        return [as_pyside2_returns(item) for item in value]
    if isinstance(value, dict):
        return {key: as_pyside2_returns(item) for key, item in value.items()}
    return value


def assert_round_trips(kind, value, expected):
    if fits_64_bits(value):
        assert vnprobe.to_cpp(kind, value) == expected
        assert vnprobe.to_cpp(kind, value, via="PySide2") == expected
    else:
        with pytest.raises(OverflowError):
            vnprobe.to_cpp(kind, value)


@pytest.mark.filterwarnings("ignore:libshiboken. Overflow:RuntimeWarning")
@settings(max_examples=60, deadline=None)
@given(st.lists(values, max_size=6))
def test_variant_lists_round_trip(qapp, value):
    assert_round_trips("variants", value, [as_pyside2_returns(item) for item in value])


@pytest.mark.filterwarnings("ignore:libshiboken. Overflow:RuntimeWarning")
@settings(max_examples=60, deadline=None)
@given(st.dictionaries(text, values, max_size=6))
def test_variant_maps_round_trip(qapp, value):
    assert_round_trips("map", value, {key: as_pyside2_returns(item) for key, item in value.items()})


@settings(max_examples=60, deadline=None)
@given(st.lists(text, max_size=8))
def test_string_lists_round_trip(qapp, value):
    assert vnprobe.to_cpp("strings", value) == value
    assert vnprobe.cpp_size("strings", value, into=value) == 2 * len(value)


@pytest.mark.filterwarnings("ignore:libshiboken. Overflow:RuntimeWarning")
@settings(max_examples=60, deadline=None)
@given(st.lists(values, max_size=6) | st.dictionaries(scalars, values, max_size=4))
def test_any_nested_value_is_either_refused_or_converted(qapp, value):
    """Whatever the check answers, it sets no error, and an accepted value
    converts (or raises the element conversion's own error)."""
    for kind in ("actions", "variants", "strings", "map"):
        if vnprobe.can_convert(kind, value):
            try:
                vnprobe.to_cpp(kind, value)
            except OverflowError:
                pass
