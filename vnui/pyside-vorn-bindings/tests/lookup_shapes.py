"""The dispatch's override look-up gives getOverride's answer: for every
overridable name, on a table of class shapes and on shapes that hypothesis
builds from the same pieces. Run by test_lookup.cpp, which provides
lookup_probe.both(): the dispatch's look-up on one widget, getOverride on
another."""
import contextlib
import functools
import importlib
import io
import re
import sys
import tempfile
import types

import pytest
from hypothesis import given, settings, strategies as st
from PySide2 import QtCore, QtWidgets

import lookup_probe
import VnMessageUI

APP = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])
V = VnMessageUI.VnMessageUI

# Every overridable name: the wrapper's table.
NAMES = lookup_probe.virtuals()
assert NAMES and len(set(NAMES)) == len(NAMES), NAMES


def error_text(text):
    # Messages name the objects they are about by address: the pair's differ.
    return re.sub(r"0x[0-9a-f]+", "0x…", text)


# Whether the last same_answer() found the first widget's "no override"
# proven (always, where this process cannot make proofs at all).
LAST_PROVEN = [False]
PROOFS = lookup_probe.proofs_available()


def same_answer(pair, name):
    """Asks the wrapper's proof and the fast look-up for the first widget of `pair` and getOverride
    for the second, two widgets of one class in the same state (a look-up
    that getOverride makes may leave things on the widget it looks at);
    asserts that they agree and gives (getOverride's answer, whether the fast
    look-up decided without getOverride). Where getOverride leaves an error
    pending, the dispatch's look-up finds nothing and prints the error (an
    AttributeError it drops)."""
    mine, theirs = pair
    with contextlib.redirect_stderr(io.StringIO()) as printed:
        found, first, decided, fast_error, runtime, runtime_error, proven = lookup_probe.both(mine, theirs, name)
    assert fast_error is None
    LAST_PROVEN[0] = proven or not PROOFS
    if proven:
        # The wrapper skipped the look-up: only right when there is nothing.
        assert found is None and runtime is None and runtime_error is None
    if runtime_error is not None:
        assert found is None and not decided
        last_line = printed.getvalue().strip().splitlines()[-1:] or [""]
        if isinstance(runtime_error, AttributeError):
            assert last_line == [""]
        else:
            assert error_text(last_line[0]) == error_text(
                "%s: %s" % (type(runtime_error).__name__, runtime_error))
        return None, decided
    assert printed.getvalue() == ""
    if first is not None:
        # A plain function called with the object first: what getOverride's
        # bound method of that function would do.
        assert decided and first is mine
        assert isinstance(runtime, types.MethodType)
        assert runtime.__func__ is found and runtime.__self__ is theirs
    elif isinstance(runtime, types.MethodType):
        assert isinstance(found, types.MethodType)
        assert found.__func__ is runtime.__func__
        assert found.__self__ is mine and runtime.__self__ is theirs
    else:
        # PySide2 binds a signal or a meta-object method to each widget anew.
        assert found is runtime or (type(found) is type(runtime)
                                    and type(found).__name__ in ("SignalInstance", "MetaFunction"))
    return runtime, decided


def change(pair, operation, name, value=None):
    """The same change to both widgets of a pair, or to their class."""
    cls = type(pair[0])
    if operation == "set on class":
        setattr(cls, name, value)
    elif operation == "delete from class":
        if name in cls.__dict__:
            delattr(cls, name)
    for widget in pair:
        if operation == "set on instance":
            try:
                setattr(widget, name, value)
            except AttributeError:
                pass  # a property without a setter: nothing changes
        elif operation == "delete from instance" and name in vars(widget):
            # Not delattr: a property in front of the entry has no deleter.
            del vars(widget)[name]


# ---------------------------------------------------------------------------
# The pieces: what a class or the instance holds under the name.

def function(name):
    def method(self, *args):
        return None
    method.__name__ = name
    return method


class CallableObject:
    def __call__(self, *args):
        return None


def patched_property(name):
    # A property whose value is a method bound to the widget: getOverride
    # counts it as an override.
    method = function(name)
    return property(lambda self: types.MethodType(method, self))


KINDS = {
    "function": function,
    "lambda": lambda name: (lambda self, *args: None),
    "staticmethod": lambda name: staticmethod(function(name)),
    "classmethod": lambda name: classmethod(function(name)),
    "property": patched_property,
    "callable object": lambda name: CallableObject(),
    "partial": lambda name: functools.partial(function(name), None),
    "builtin": lambda name: print,
    "non-callable": lambda name: 42,
    "binding method": lambda name: getattr(QtWidgets.QWidget, name),
    "other class's method": lambda name: QtCore.QTimer.timerEvent,
    "signal": lambda name: QtCore.Signal(),
}
# What getOverride answers when the piece is the only one, found first
# through the class; the instance dict's entries are answered as they are.
OVERRIDES_THROUGH_CLASS = {"function", "lambda", "property"}
FAST_THROUGH_CLASS = {"function", "lambda", "binding method"}

PLACES = ("subclass", "intermediate", "mixin before", "mixin after", "instance")

def missing(self, name):
    raise AttributeError(name)


HOOKED = {name: function(name) for name in NAMES}


def bound_for_every_name(self, name):
    # Answers every overridable name with a method bound to the widget.
    return types.MethodType(HOOKED[name], self) if name in NAMES else V.__getattribute__(self, name)


HOOKS = {"__getattr__": missing, "__getattribute__": bound_for_every_name}


def build(pieces, name, hook=None, namespace=None):
    """Two widgets of a class made of `pieces` ((place, kind) pairs) for `name`."""
    held = {place: {} for place in PLACES}
    for place, kind in pieces:
        held[place][name] = KINDS[kind](name)
    subclass = dict(held["subclass"])
    if hook:
        subclass[hook] = HOOKS[hook]
    core = type("Intermediate", (V,), held["intermediate"]) if held["intermediate"] else V
    bases = []
    if held["mixin before"]:
        bases.append(type("Before", (), held["mixin before"]))
    bases.append(core)
    if held["mixin after"]:
        bases.append(type("After", (), held["mixin after"]))
    make = (namespace or {}).get("make_class", type)
    cls = make("Shape", tuple(bases), subclass)
    pair = (cls(), cls())
    for key, value in held["instance"].items():
        change(pair, "set on instance", key, value)
    return pair


# ---------------------------------------------------------------------------
# The table of shapes, each for every name.

SHAPES = {
    "no override": ([], False, True),
    "override in the subclass": ([("subclass", "function")], True, True),
    "override in an intermediate class": ([("intermediate", "function")], True, True),
    "override in a mixin before the binding class": ([("mixin before", "function")], True, True),
    "override in a mixin after the binding class": ([("mixin after", "function")], False, True),
    "override on the instance": ([("instance", "function")], True, True),
    "lambda as class attribute": ([("subclass", "lambda")], True, True),
    "staticmethod": ([("subclass", "staticmethod")], False, False),
    "classmethod": ([("subclass", "classmethod")], False, False),
    "property giving a bound method": ([("subclass", "property")], True, False),
    "callable object": ([("subclass", "callable object")], False, False),
    "functools.partial": ([("subclass", "partial")], False, False),
    "builtin as class attribute": ([("subclass", "builtin")], False, False),
    "non-callable shadowing the name": ([("subclass", "non-callable")], False, False),
    "binding's method assigned in the subclass": ([("subclass", "binding method")], False, True),
    "another class's method": ([("subclass", "other class's method")], False, False),
    # The widget's construction binds the signal into its instance dict.
    "signal under the name": ([("subclass", "signal")], None, True),
    "function in front of a property": ([("subclass", "function"), ("mixin before", "property")], True, True),
    "property in front of a function": ([("mixin before", "property"), ("intermediate", "function")], True, False),
}


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("shape", SHAPES)
def test_shape(shape, name):
    pieces, overrides, fast = SHAPES[shape]
    runtime, decided = same_answer(build(pieces, name), name)
    if overrides is not None:
        assert (runtime is not None) == overrides
    assert decided == fast


@pytest.mark.parametrize("name", ["customEvent", "event", "sizeHint", "metaObject"])
@pytest.mark.parametrize("hook", HOOKS)
def test_attribute_hooks_of_the_subclass_are_left_to_the_runtime(hook, name):
    for pieces in ([], [("subclass", "function")]):
        runtime, decided = same_answer(build(pieces, name, hook), name)
        assert not decided
        assert (runtime is not None) == (hook == "__getattribute__" or bool(pieces))


@pytest.mark.parametrize("name", NAMES)
def test_override_set_and_deleted_after_a_first_look_up(name):
    pair = build([], name)
    assert same_answer(pair, name) == (None, True)
    # The first look-up let the wrapper record its proof; the second uses it.
    assert same_answer(pair, name) == (None, True) and LAST_PROVEN[0]
    change(pair, "set on class", name, function(name))
    assert same_answer(pair, name)[0] is not None
    change(pair, "set on instance", name, function(name))
    assert same_answer(pair, name)[0] is vars(pair[1])[name]
    change(pair, "delete from instance", name)
    assert same_answer(pair, name)[0] is not None
    change(pair, "delete from class", name)
    assert same_answer(pair, name) == (None, True)
    assert same_answer(pair, name) == (None, True) and LAST_PROVEN[0]


@pytest.mark.parametrize("name", ["customEvent", "event", "paintEvent", "sizeHint"])
def test_function_patched_onto_the_binding_base(name):
    original = QtWidgets.QWidget.__dict__.get(name)
    patch = function(name)
    setattr(QtWidgets.QWidget, name, patch)
    try:
        runtime, decided = same_answer(build([], name), name)
        # QObject still holds its own method only for some names.
        assert (runtime is not None) == (name in QtCore.QObject.__dict__)
        assert decided
    finally:
        if original is None:
            delattr(QtWidgets.QWidget, name)
        else:
            setattr(QtWidgets.QWidget, name, original)


# ---------------------------------------------------------------------------
# Shapes that hypothesis builds from the same pieces, with changes after a
# first look-up.

pieces = st.lists(st.tuples(st.sampled_from(PLACES), st.sampled_from(sorted(KINDS))), max_size=4)
changes = st.lists(st.tuples(st.sampled_from(("set on class", "delete from class", "set on instance",
                                              "delete from instance")),
                             st.sampled_from(sorted(KINDS))), max_size=3)


@settings(max_examples=300, deadline=None, database=None)
@given(pieces, st.sampled_from(NAMES), st.sampled_from([None, *HOOKS]), changes)
def test_built_shapes(shape, name, hook, later):
    pair = build(shape, name, hook)
    same_answer(pair, name)
    for operation, kind in later:
        change(pair, operation, name, KINDS[kind](name))
        same_answer(pair, name)


# ---------------------------------------------------------------------------
# Feature selection: a class defined in a module that selects snake_case.
# Last: selecting a feature switches PySide2 into its feature mode for the
# rest of the process.

FEATURED_SOURCE = '''
from __feature__ import snake_case

def make_class(name, bases, namespace):
    return type(name, bases, namespace)

def look(function, *args):
    return function(*args)
'''


@pytest.fixture(scope="module")
def featured():
    directory = tempfile.mkdtemp(prefix="vnui-feature-")
    path = directory + "/featured_shapes.py"
    with open(path, "w") as source:
        source.write(FEATURED_SOURCE)
    # Imported from a file: the feature selection applies to a real module.
    sys.path.insert(0, directory)
    try:
        return importlib.import_module("featured_shapes")
    finally:
        sys.path.remove(directory)


def snake(name):
    return "".join("_" + c.lower() if c.isupper() else c for c in name)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("spelling", ["camelCase", "snake_case"])
def test_class_defined_where_snake_case_is_selected(featured, name, spelling):
    defined = name if spelling == "camelCase" else snake(name)
    pair = build([("subclass", "function")], defined, namespace=vars(featured))
    # Looked up from the selecting module's code, the shape goes to
    # getOverride itself: its answer is the dispatch's by construction. (Under
    # a selection getOverride answers one call with an AttributeError left
    # pending, which the dispatch drops, and the next without: two calls are
    # compared only where both found something.)
    with contextlib.redirect_stderr(io.StringIO()) as printed:
        found, first, decided, error, runtime, runtime_error, proven = featured.look(lookup_probe.both, *pair, name)
    assert not proven
    assert not decided and first is None and error is None
    assert printed.getvalue() == ""
    if found is not None and runtime is not None:
        assert found.__func__ is runtime.__func__
