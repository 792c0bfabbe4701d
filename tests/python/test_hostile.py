"""Hostile input: constructor arguments of every type, containers that fight
back, overrides that answer anything, raise anything, re-enter the widget,
delete it from inside its own handler or end the process.

The rule: a clear Python error or the documented default, never a crash,
never a changed state after a refused call. Cases that could crash run in a
fresh interpreter each (a crash fails that case alone); where PySide2's
QWidget has the same hook, the same case runs on it side by side."""
import builtins
import collections.abc
import contextlib
import io
import json
import os
import pathlib
import textwrap
import warnings

import pytest
import shiboken2
from hypothesis import HealthCheck, given, settings, strategies as st
from PySide2 import QtCore, QtGui, QtWidgets

from conftest import SANITIZED, deleted_widget, live_widgets, run_python, run_vnhost

import VnMessageUI
import vnhost
import vnprobe

CLASS = VnMessageUI.VnMessageUI
BASES = {"QWidget": QtWidgets.QWidget, "VnMessageUI": CLASS}
FEW = settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])


class Boom(Exception):
    pass


class Raising:
    """Every protocol a conversion might ask raises."""

    def __eq__(self, other):
        raise Boom("__eq__")

    def __ne__(self, other):
        raise Boom("__ne__")

    def __hash__(self):
        raise Boom("__hash__")

    def __len__(self):
        raise Boom("__len__")

    def __bool__(self):
        raise Boom("__bool__")

    def __index__(self):
        raise Boom("__index__")

    def __iter__(self):
        raise Boom("__iter__")

    def __getitem__(self, index):
        raise Boom("__getitem__")


class FailingItem(collections.abc.Sequence):
    """A sequence whose item at `at` cannot be read."""

    def __init__(self, size, at):
        self.size, self.at = size, at

    def __len__(self):
        return self.size

    def __getitem__(self, index):
        if not 0 <= index < self.size:
            raise IndexError(index)
        if index == self.at:
            raise Boom(f"item {index}")
        return "item"


class Resizing(collections.abc.Sequence):
    """A sequence that shrinks or grows by one at each of its first reads."""

    def __init__(self, size, step, changes=5):
        self.size, self.step, self.changes = size, step, changes

    def __len__(self):
        return self.size

    def __getitem__(self, index):
        if self.changes > 0:
            self.changes -= 1
            self.size += self.step
        if not 0 <= index < self.size:
            raise IndexError(index)
        return "item"


def deleted_message_ui():
    widget = CLASS()
    vnprobe.delete_qobject(widget)
    return widget


def nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


def containing_itself():
    value = [1]
    value.append(value)
    return value


# Objects of many kinds, made afresh for each example.
ODD_OBJECTS = [
    object, Raising, deleted_widget, deleted_message_ui, QtCore.QObject, QtCore.QTimer,
    lambda: QtWidgets.QAction("action"), lambda: QtCore.QPoint(1, 2), lambda: QtCore.QSize(3, 4),
    lambda: QtGui.QColor("red"), lambda: QtWidgets.QWidget, lambda: Boom("an exception"),
    lambda: FailingItem(3, 1), lambda: Resizing(3, -1), lambda: Resizing(3, 1), lambda: 1j,
    lambda: 10 ** 30, lambda: "x" * 100_000, lambda: nested(50), containing_itself, lambda: range(3),
]
anything = st.one_of(
    st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=10), st.binary(max_size=10),
    st.lists(st.integers() | st.text(max_size=3) | st.none(), max_size=4),
    st.dictionaries(st.text(max_size=3) | st.integers(), st.integers() | st.none(), max_size=3),
    st.sampled_from(ODD_OBJECTS).map(lambda make: make()),
)


# --- constructor arguments -----------------------------------------------------

def is_parent(value):
    return value is None or (isinstance(value, QtWidgets.QWidget) and shiboken2.isValid(value))


@FEW
@given(value=anything, by_keyword=st.booleans())
def test_constructor_takes_a_live_widget_or_none_and_refuses_the_rest(qapp, value, by_keyword):
    make = (lambda cls: cls(parent=value)) if by_keyword else (lambda cls: cls(value))
    for name, cls in BASES.items():
        before = live_widgets()
        try:
            widget = make(cls)
        except (TypeError, ValueError, RuntimeError) as error:
            assert not is_parent(value), f"{name} refused a parent: {error!r}"
            # PySide2 reports a wrong keyword as a ValueError; ours names the type.
            assert name == "QWidget" or isinstance(error, (TypeError, RuntimeError))
            assert live_widgets() == before
        else:
            assert is_parent(value), f"{name} accepted {value!r}"
            assert widget.parentWidget() is value
            vnprobe.delete_qobject(widget)
            assert live_widgets() == before


# --- containers ------------------------------------------------------------------

CONTAINER_ERRORS = (TypeError, ValueError, RecursionError, OverflowError, Boom, IndexError)

container_values = st.one_of(
    anything,
    st.lists(anything, max_size=4),
    st.dictionaries(st.text(max_size=3), anything, max_size=3),
    st.dictionaries(st.integers() | st.none() | st.binary(max_size=2), st.integers(), min_size=1, max_size=2),
)


@pytest.fixture
def host_state(qapp):
    """The host's scratch values and menu actions, restored afterwards."""
    values, actions = vnhost.values(), vnhost.actions()
    yield
    vnhost.set_values(values)
    vnhost.set_actions(actions)


@FEW
@given(value=container_values)
def test_host_values_are_replaced_whole_or_not_at_all(host_state, value):
    vnhost.set_values(["before", 1])
    try:
        vnhost.set_values(value)
    except CONTAINER_ERRORS:
        assert vnhost.values() == ["before", 1]
    else:
        assert len(vnhost.values()) == len(value)


@FEW
@given(value=st.lists(anything, max_size=3) | anything)
def test_host_actions_are_replaced_whole_or_not_at_all(host_state, value):
    kept = [QtWidgets.QAction("kept")]
    vnhost.set_actions(kept)
    try:
        vnhost.set_actions(value)
    except CONTAINER_ERRORS:
        assert vnhost.actions() == kept
    else:
        assert all(isinstance(action, QtWidgets.QAction) for action in vnhost.actions())


@settings(max_examples=15, deadline=None)
@given(value=st.dictionaries(st.text(max_size=3) | st.integers(), anything, max_size=3) | anything)
def test_host_settings_are_replaced_whole_or_not_at_all(qapp, value):
    vnhost.set_settings({"kept": "yes"})
    try:
        vnhost.set_settings(value)
    except CONTAINER_ERRORS:
        assert vnhost.settings() == {"kept": "yes"}


@FEW
@given(kind=st.sampled_from(["actions", "variants", "strings", "map"]), value=container_values)
def test_conversions_answer_or_raise_and_leave_no_error_behind(qapp, kind, value):
    """The check answers without raising; a conversion it allows either
    succeeds or raises; either way nothing is left pending for the next call."""
    allowed = vnprobe.can_convert(kind, value)
    try:
        vnprobe.to_cpp(kind, value)
    except CONTAINER_ERRORS:
        pass
    else:
        assert allowed
    assert vnprobe.to_cpp("strings", ["next"]) == ["next"]


# Every path from Python into PySide2's QVariant conversion, with values
# whose nesting it would follow without end. Runs in a fresh interpreter.
NESTING_SCRIPT = textwrap.dedent('''
    import json, warnings
    from PySide2 import QtCore, QtGui, QtWidgets
    app = QtWidgets.QApplication([])
    import VnMessageUI, vnhost, vnprobe

    cyclic_list = [1]; cyclic_list.append(cyclic_list)
    cyclic_dict = {}; cyclic_dict["self"] = cyclic_dict
    deep = []
    for _ in range(100_000):
        deep = [deep]
    shared = [1]
    fine = [shared, shared, [shared]]  # the same list twice is no cycle
    values = {"cyclic list": cyclic_list, "cyclic dict": cyclic_dict, "deep": deep, "fine": fine}

    class Answering(VnMessageUI.VnMessageUI):
        answer = None
        def inputMethodQuery(self, query):
            return self.answer

    widget = Answering()
    widget.setAttribute(QtCore.Qt.WA_InputMethodEnabled)  # else Qt asks nothing
    out = {}
    for name, value in values.items():
        results = out[name] = {}
        for path, call in [("to_cpp variants", lambda: vnprobe.to_cpp("variants", [value])),
                           ("to_cpp map", lambda: vnprobe.to_cpp("map", {"key": value})),
                           ("set_values", lambda: vnhost.set_values([value])),
                           ("set_settings", lambda: vnhost.set_settings({"key": value}))]:
            try:
                call()
                results[path] = "converted"
            except Exception as error:
                results[path] = type(error).__name__ + ": " + str(error)
        widget.answer = value
        event = QtGui.QInputMethodQueryEvent(QtCore.Qt.ImHints)
        QtCore.QCoreApplication.sendEvent(widget, event)
        results["inputMethodQuery"] = "converted" if event.value(QtCore.Qt.ImHints) is not None else "default"
    print("RESULT " + json.dumps(out))
''')


def result_of(done):
    results = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
    assert done.returncode == 0 and results, f"status {done.returncode}\n{done.stdout}\n{done.stderr[-5000:]}"
    return json.loads(results[0][len("RESULT "):])


def test_values_that_contain_themselves_or_nest_too_deep_are_refused_on_every_path():
    done = run_python(NESTING_SCRIPT)
    out = result_of(done)
    cycle = "ValueError: cannot convert a {} that contains itself to QVariant"
    too_deep = "RecursionError: maximum recursion depth exceeded while converting a nested value to QVariant"
    paths = ["to_cpp variants", "to_cpp map", "set_values", "set_settings"]
    assert out["cyclic list"] == {**{p: cycle.format("list") for p in paths}, "inputMethodQuery": "default"}
    assert out["cyclic dict"] == {**{p: cycle.format("dict") for p in paths}, "inputMethodQuery": "default"}
    assert out["deep"] == {**{p: too_deep for p in paths}, "inputMethodQuery": "default"}
    assert out["fine"] == {**{p: "converted" for p in paths}, "inputMethodQuery": "converted"}
    # The refused override answers were printed, as a raising override's are.
    assert done.stderr.count("that contains itself to QVariant") == 2
    assert done.stderr.count("RecursionError: maximum recursion depth exceeded while converting") == 1


# --- what overrides answer ---------------------------------------------------------

def observe_answers(base, value):
    """What Qt gets from overrides that answer `value`, seen from C++ callers
    (a layout item asks a child widget), and a note where the answer's error
    escaped into Python. A rejected answer gives the result type's default
    value, which both classes turn into the same observations."""

    class Plain(base):
        def minimumSizeHint(self):  # the layout item bounds the size hint by it
            return QtCore.QSize(0, 0)

    class Answering(Plain):
        def event(self, event):
            if event.type() == QtCore.QEvent.User:
                return value
            return super().event(event)

        def sizeHint(self):
            return value

        def hasHeightForWidth(self):
            return value

        def heightForWidth(self, width):
            return value

        def inputMethodQuery(self, query):
            return value

    def ask(widget):
        widget.setAttribute(QtCore.Qt.WA_InputMethodEnabled)  # else Qt asks nothing
        if widget.layout() is not None:  # else the layout item asks the layout
            vnprobe.delete_qobject(widget.layout())
        item = QtWidgets.QWidgetItem(widget)

        def input_method():
            event = QtGui.QInputMethodQueryEvent(QtCore.Qt.ImHints)
            QtCore.QCoreApplication.sendEvent(widget, event)
            return repr(event.value(QtCore.Qt.ImHints))

        calls = {
            "event": lambda: QtCore.QCoreApplication.sendEvent(widget, QtCore.QEvent(QtCore.QEvent.User)),
            "sizeHint": lambda: item.sizeHint().toTuple(),
            "hasHeightForWidth": item.hasHeightForWidth,
            "heightForWidth": lambda: item.heightForWidth(10),
            "inputMethodQuery": input_method,
        }
        answers = {}
        for name, call in calls.items():
            printed = io.StringIO()
            with contextlib.redirect_stderr(printed), warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                try:
                    answer, escaped = call(), False
                except BaseException as error:
                    answer, escaped = repr(error), True
            rejected = [w for w in caught if "Invalid return value" in str(w.message)]
            troubled = escaped or bool(printed.getvalue()) or len(caught) > len(rejected)
            answers[name] = {"answer": answer, "escaped": escaped, "troubled": troubled}
        return answers

    parent = QtWidgets.QWidget()
    answers = ask(Answering(parent))
    vnprobe.delete_qobject(parent)
    return answers


def contains_itself(value, inside=()):
    """Whether a list, tuple or dict holds itself at some depth: PySide2's own
    QVariant conversion of such an answer overflows the stack."""
    if not isinstance(value, (list, tuple, dict)):
        return False
    if any(value is outer for outer in inside):
        return True
    items = value.values() if isinstance(value, dict) else value
    return any(contains_itself(item, inside + (value,)) for item in items)


def assert_answers_agree(ours, theirs):
    for name, seen in ours.items():
        assert not seen["escaped"], (name, seen)
        if theirs is not None and not theirs[name]["troubled"]:
            assert seen["answer"] == theirs[name]["answer"], name


@FEW
@given(value=anything)
def test_override_answers_of_any_type_reach_qt_like_pyside2s(qapp, value):
    """Ours never lets the answer's error escape into unrelated Python code;
    where PySide2's converts the answer without trouble (no error, no warning
    but the rejected-answer one), Qt gets the same from both. Answers that
    crash PySide2 itself run on ours alone here, and in the case below on
    both."""
    theirs = None if contains_itself(value) else observe_answers(QtWidgets.QWidget, value)
    assert_answers_agree(observe_answers(CLASS, value), theirs)


ANSWERS_SCRIPT = textwrap.dedent('''
    import json, sys
    import test_hostile
    value = getattr(test_hostile, sys.argv[2])()
    print("ANSWERS " + json.dumps(test_hostile.observe_answers(test_hostile.BASES[sys.argv[1]], value)))
''')


def cyclic_dict():
    value = {"k": 1}
    value["self"] = value
    return value


@pytest.mark.parametrize("make", ["containing_itself", "cyclic_dict"])
def test_answers_that_crash_pyside2_itself_leave_ours_whole(make):
    """An answer found by the property test above: PySide2's QWidget crashes in
    its own conversion (5.15.8), so each side runs in its own interpreter.
    Ours gives Qt the defaults and lets nothing escape; where PySide2 survives
    (a mended release), the two agree."""
    answers = {}
    for base in BASES:
        code = ANSWERS_SCRIPT.replace("sys.argv[1]", repr(base)).replace("sys.argv[2]", repr(make))
        done = run_python(code, extra_path=[pathlib.Path(__file__).parent])
        found = [line for line in done.stdout.splitlines() if line.startswith("ANSWERS ")]
        if base == "VnMessageUI":
            assert done.returncode == 0 and found, done.stdout + done.stderr
        answers[base] = json.loads(found[0][len("ANSWERS "):]) if found else None
    assert contains_itself(globals()[make]())
    assert_answers_agree(answers["VnMessageUI"], answers["QWidget"])
    assert answers["VnMessageUI"]["inputMethodQuery"]["answer"] == "None"


# --- overrides that raise ------------------------------------------------------------

class UnprintableError(Exception):
    def __str__(self):
        raise Boom("__str__")


def exception_maker(cls):
    """Makes an instance of cls with a message, or without one; None when neither works."""
    for make in (lambda: cls("raised by an override"), lambda: cls.__new__(cls)):
        try:
            make()
            return make
        except Exception:
            pass
    return None


RAISED = {cls.__name__: exception_maker(cls) for cls in sorted(
    (cls for cls in list(vars(builtins).values()) + [UnprintableError]
     if isinstance(cls, type) and issubclass(cls, BaseException) and cls is not SystemExit),
    key=lambda cls: cls.__name__) if exception_maker(cls)}


@pytest.mark.parametrize("name", RAISED)
def test_any_exception_from_an_override_is_printed_and_the_default_given(qapp, capsys, name):
    make = RAISED[name]

    def raises(self, *args):
        raise make()

    class Raising(CLASS):
        event = raises
        sizeHint = raises
        paintEvent = raises

    parent = QtWidgets.QWidget()
    parent.resize(100, 100)
    widget = Raising(parent)
    assert QtCore.QCoreApplication.sendEvent(widget, QtCore.QEvent(QtCore.QEvent.User)) is False
    # The default QSize(), which the layout item widens to the minimum.
    assert QtWidgets.QWidgetItem(widget).sizeHint() == widget.minimumSizeHint()
    parent.show()
    widget.repaint()
    printed = capsys.readouterr().err
    assert printed.count(name) >= 3, printed
    # Nothing is left pending: the next calls work.
    widget.setObjectName("goes on")
    assert widget.objectName() == "goes on"
    vnprobe.delete_qobject(parent)


# --- overrides that re-enter the widget ---------------------------------------------

REENTRY_SCRIPT = textwrap.dedent('''
    import json, sys
    from PySide2 import QtCore, QtWidgets
    app = QtWidgets.QApplication([])
    import VnMessageUI, vnprobe, shiboken2

    HANDLER = sys.argv[1]
    ACTIONS = {
        "clearLog": lambda w: w.clearLog(),
        "repaint": lambda w: w.repaint(),
        "update": lambda w: w.update(),
        "log": lambda w: vnprobe.log_to(w, 1, "from " + HANDLER),
        "resize": lambda w: w.resize(w.width() % 50 + 100, 80),
    }
    out = {}
    for action_name, action in ACTIONS.items():
        class Reentering(VnMessageUI.VnMessageUI):
            calls = 0
        def handler(self, *args, _action=action):
            Reentering.calls += 1
            if Reentering.calls <= 3:
                _action(self)
            return getattr(VnMessageUI.VnMessageUI, HANDLER)(self, *args)
        setattr(Reentering, HANDLER, handler)
        widget = Reentering()
        vnprobe.log_to(widget, 1, "before")
        widget.resize(120, 80)
        widget.show()
        widget.repaint()
        QtCore.QCoreApplication.postEvent(widget, QtCore.QEvent(QtCore.QEvent.User))
        widget.resize(140, 90)
        for _ in range(3):
            app.processEvents()
        widget.clearLog()
        vnprobe.log_to(widget, 1, "after")
        out[action_name] = {"calls": Reentering.calls, "view": widget._theLog.toPlainText()}
        vnprobe.delete_qobject(widget)
    print("RESULT " + json.dumps(out))
''')


@pytest.mark.parametrize("handler", ["paintEvent", "resizeEvent", "event", "customEvent", "showEvent"])
def test_overrides_that_reenter_the_widget(handler):
    """clearLog(), repaint(), update(), logging and resizing from inside a
    handler (recursively, up to three times) leave a working widget."""
    done = run_python(REENTRY_SCRIPT.replace("sys.argv[1]", repr(handler)))
    out = result_of(done)
    for action, seen in out.items():
        assert seen["calls"] > 0, action
        assert seen["view"] == "[info] probe: after", action


# --- receivers and field objects that pull the ground from under a member ----------

# Each in a fresh interpreter: a receiver of the widget's own signal, or a
# field object's connectNotify (called when the widget starts following
# it), deletes or replaces what the running member uses.
GROUND_PRELUDE = """
import gc, shiboken2
from PySide2 import QtCore, QtWidgets
app = QtWidgets.QApplication([])
import VnMessageUI, vnprobe

def popup(w):
    menus = w.findChildren(QtWidgets.QMenu)
    return menus[0] if menus else None
"""

GROUND_CASES = {
    "menu receiver deletes the widget": """
        for make in (VnMessageUI.VnMessageUI, vnprobe.make_widget):
            w = make()
            w.menuRequested.connect(lambda pos: vnprobe.delete_widget(w))
            w.customMenu(QtCore.QPoint(1, 1))
            assert not shiboken2.isValid(w)
    """,
    "menu receiver deletes the point": """
        w = VnMessageUI.VnMessageUI()
        point = QtCore.QPoint(3, 4)
        w.menuRequested.connect(lambda pos: vnprobe.delete_point(point))
        w.customMenu(point)
        assert not shiboken2.isValid(point)
        assert popup(w).pos() == w.mapToGlobal(QtCore.QPoint(3, 4))
    """,
    "menu receiver deletes or replaces the clear action": """
        w = VnMessageUI.VnMessageUI()
        w.menuRequested.connect(lambda pos: vnprobe.delete_qobject(w._theClearAction))
        w.customMenu(QtCore.QPoint(1, 1))
        assert [a.text() for a in popup(w).actions()] == ["Save log…"]
        popup(w).close()
        QtCore.QCoreApplication.sendPostedEvents(None, QtCore.QEvent.DeferredDelete)
        w.menuRequested.disconnect()
        mine = QtWidgets.QAction("mine")
        w.menuRequested.connect(lambda pos: setattr(w, "_theClearAction", mine))
        w.customMenu(QtCore.QPoint(1, 1))
        assert [a.text() for a in popup(w).actions()] == ["mine", "Save log…"]
    """,
    "assigned view's connectNotify deletes the widget": """
        for make in (VnMessageUI.VnMessageUI, vnprobe.make_widget):
            w = make()
            class Deleting(QtWidgets.QTextEdit):
                def connectNotify(self, signal):
                    if shiboken2.isValid(w):
                        vnprobe.delete_widget(w)
            view = Deleting()
            w._theLog = view
            assert not shiboken2.isValid(w)
            del w, view
            gc.collect()
    """,
    "assigned view's connectNotify stores another view": """
        w = VnMessageUI.VnMessageUI()
        other = QtWidgets.QTextEdit()
        class Storing(QtWidgets.QTextEdit):
            def connectNotify(self, signal):
                w._theLog = other
        first = Storing()
        w._theLog = first
        assert w._theLog is other
        vnprobe.delete_qobject(first)  # no longer followed: the field keeps the other
        assert w._theLog is other
        vnprobe.delete_qobject(other)
        assert w._theLog is None
        vnprobe.log_to(w, 1, "after")
        w.clearLog()
    """,
}


@pytest.mark.parametrize("case", GROUND_CASES)
def test_receivers_and_field_objects_that_delete_what_a_member_uses(case):
    done = run_python(GROUND_PRELUDE + textwrap.dedent(GROUND_CASES[case]) + "print('case done')\n")
    assert done.returncode == 0, done.stdout + done.stderr
    assert "case done" in done.stdout


# --- overrides that delete their own widget -----------------------------------------

DELETION_SCRIPT = textwrap.dedent('''
    import json, sys
    from PySide2 import QtCore, QtGui, QtTest, QtWidgets
    app = QtWidgets.QApplication([])
    import VnMessageUI, vnprobe, shiboken2

    base = QtWidgets.QWidget if sys.argv[1] == "QWidget" else VnMessageUI.VnMessageUI
    how = sys.argv[2]
    handlers = sys.argv[3].split(",")
    TRIGGERS = {
        "event": lambda w: QtCore.QCoreApplication.postEvent(w, QtCore.QEvent(QtCore.QEvent.User)),
        "customEvent": lambda w: QtCore.QCoreApplication.postEvent(w, QtCore.QEvent(QtCore.QEvent.User)),
        "timerEvent": lambda w: w.startTimer(0),
        "keyPressEvent": lambda w: QtTest.QTest.keyClick(w, QtCore.Qt.Key_A),
        "closeEvent": lambda w: w.close(),
        "changeEvent": lambda w: w.setWindowTitle("changed"),
        "paintEvent": lambda w: w.repaint(),
        "mousePressEvent": lambda w: QtTest.QTest.mouseClick(w, QtCore.Qt.LeftButton),
        "resizeEvent": lambda w: w.resize(200, 150),
        "hideEvent": lambda w: w.hide(),
        "focusInEvent": lambda w: (w.activateWindow(), w.setFocus()),
    }
    out = {}
    for name in handlers:
        print("handler", name, file=sys.stderr, flush=True)
        class Deleting(base):
            pass
        def handler(self, *args):
            # event() sees every event: it acts on the posted one only.
            ours = name != "event" or args[0].type() == QtCore.QEvent.User
            if ours and not getattr(self, "gone", False):
                self.gone = True
                if how == "deleteLater":
                    self.deleteLater()
                else:
                    vnprobe.delete_qobject(self)
                    return True
            return getattr(base, name)(self, *args)
        setattr(Deleting, name, handler)
        widget = Deleting()
        widget.setFocusPolicy(QtCore.Qt.StrongFocus)
        destroyed = []
        widget.destroyed.connect(lambda: destroyed.append(True))
        widget.resize(100, 80)
        widget.show()
        TRIGGERS[name](widget)
        for _ in range(5):
            app.processEvents()
            QtCore.QCoreApplication.sendPostedEvents(None, QtCore.QEvent.DeferredDelete)
        out[name] = {"destroyed": destroyed == [True], "valid": shiboken2.isValid(widget)}
    print("RESULT " + json.dumps(out))
''')

# Qt itself goes on using the widget after these handlers return, so it
# cannot be deleted from C++ inside them (PySide2's QWidget crashes alike);
# deleteLater() is the way there.
LATER_ONLY = ["paintEvent", "mousePressEvent", "keyPressEvent", "resizeEvent", "hideEvent", "focusInEvent",
              "changeEvent"]
CPP_ALLOWED = ["event", "customEvent", "timerEvent", "closeEvent"]


@pytest.mark.parametrize("base", BASES)
@pytest.mark.parametrize("how, handlers", [("deleteLater", CPP_ALLOWED + LATER_ONLY), ("C++ deletion", CPP_ALLOWED)],
                         ids=["deleteLater", "C++ deletion"])
def test_override_that_deletes_its_own_widget(base, how, handlers):
    done = run_python(DELETION_SCRIPT.replace("sys.argv[1]", repr(base)).replace("sys.argv[2]", repr(how))
                      .replace("sys.argv[3]", repr(",".join(handlers))))
    out = result_of(done)
    assert out == {name: {"destroyed": True, "valid": False} for name in handlers}


# --- overrides that end the process ---------------------------------------------------

EXIT_SCRIPT = textwrap.dedent('''
    import sys
    from PySide2 import QtCore, QtWidgets
    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])
    import VnMessageUI

    class Exiting(BASE):
        def event(self, event):
            if event.type() == QtCore.QEvent.User:
                sys.exit(7)
            return super().event(event)

    widget = Exiting()
    QtCore.QCoreApplication.postEvent(widget, QtCore.QEvent(QtCore.QEvent.User))
    QtCore.QTimer.singleShot(5000, app.quit)
    app.exec_()
    print("the event loop ran on")
''')


@pytest.mark.parametrize("base", ["QtWidgets.QWidget", "VnMessageUI.VnMessageUI"])
def test_sys_exit_in_an_override_ends_the_process_with_its_status(base):
    done = run_python(EXIT_SCRIPT.replace("BASE", base))
    assert done.returncode == 7, done.stderr
    assert "the event loop ran on" not in done.stdout


def test_sys_exit_in_an_override_ends_the_host_program(tmp_path):
    script = tmp_path / "exits.py"
    script.write_text(EXIT_SCRIPT.replace("BASE", "VnMessageUI.VnMessageUI"))
    done = run_vnhost("--offscreen", script)
    assert done.returncode == 7, done.stderr
    assert "the event loop ran on" not in done.stdout


# An argument whose conversion deletes the widget, side by side: PySide2
# looks whether the widget exists before converting, never after, so its
# own setter crashes, on its widget as on ours. The widget's own setter
# looks after converting and refuses; so is a value converted before the call.
DELETING_ARGUMENT = """
from PySide2 import QtCore, QtWidgets
app = QtWidgets.QApplication([])
import VnMessageUI
parent = QtWidgets.QWidget()
widget = CLASS(parent)

class DeletesTheWidget:
    def __index__(self):
        parent.deleteLater()
        QtCore.QCoreApplication.sendPostedEvents(None, QtCore.QEvent.DeferredDelete)
        return 5

try:
    CALL
    print("ran", flush=True)
except (RuntimeError, AttributeError) as error:
    print("raised", type(error).__name__, flush=True)
"""


@pytest.mark.parametrize("cls, call, outcome", [
    ("QtWidgets.QWidget", "widget.setMinimumWidth(DeletesTheWidget())", "crash"),
    ("VnMessageUI.VnMessageUI", "widget.setMinimumWidth(DeletesTheWidget())", "crash"),
    ("VnMessageUI.VnMessageUI", "widget.setMaximumEntries(DeletesTheWidget())", "raised RuntimeError"),
    ("QtWidgets.QWidget", "n = int(DeletesTheWidget()); widget.setMinimumWidth(n)", "raised RuntimeError"),
    ("VnMessageUI.VnMessageUI", "n = int(DeletesTheWidget()); widget.setMinimumWidth(n)", "raised RuntimeError"),
    ("VnMessageUI.VnMessageUI", "n = int(DeletesTheWidget()); widget.setMaximumEntries(n)", "raised RuntimeError"),
])
def test_an_argument_that_deletes_the_widget_crashes_pysides_setters_and_ours_refuses(cls, call, outcome):
    # Freed memory overwritten (Python's debug allocator for Python's, the
    # sanitizer's fill for the widget's), so the read crashes every time.
    env = {"PYTHONMALLOC": "debug"}
    if SANITIZED:
        env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":max_free_fill_size=65536:free_fill_byte=190"
    code = DELETING_ARGUMENT.replace("CLASS", cls).replace("CALL", call)
    result = run_python(code, env=env)
    if outcome == "crash":
        assert result.returncode < 0, result.stdout + result.stderr
    else:
        assert result.returncode == 0, result.stderr
        assert result.stdout.splitlines() == [outcome]
