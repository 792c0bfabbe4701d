"""Constructing VnMessageUI from Python: the parent argument, the errors, the
wrapper object and its lifetime, ownership, and the interpreter lock."""
import gc
import inspect
import sys
import threading
import time

import pytest
import shiboken2
from PySide2 import QtCore, QtGui, QtWidgets

from conftest import join_all

import VnMessageUI
import vnprobe
from conftest import delete_later, deleted_widget, live_widgets

CLASS = VnMessageUI.VnMessageUI
SIDE_BY_SIDE = pytest.mark.parametrize("cls", [QtWidgets.QWidget, CLASS], ids=["QWidget", "VnMessageUI"])

SIGNATURE = "VnMessageUI.VnMessageUI.__init__(typing.Optional[PySide2.QtWidgets.QWidget] = None)"
MULTIPLE_VALUES = "VnMessageUI.VnMessageUI(): got multiple values for keyword argument 'parent'."


class Subclass(CLASS):
    def __init__(self, parent=None):
        super().__init__(parent)
        self.initialized = True


def wrong_arguments(*type_names):
    return ("'VnMessageUI.VnMessageUI.__init__' called with wrong argument types:\n"
            f"  VnMessageUI.VnMessageUI.__init__({', '.join(type_names)})\n"
            "Supported signatures:\n"
            f"  {SIGNATURE}")


@pytest.fixture
def no_widget_made(qapp):
    """Fails the test if it leaves a widget more (or less) than it started with."""
    before = live_widgets()
    yield
    assert live_widgets() == before


PARENTS = {
    "QWidget": lambda: QtWidgets.QWidget(),
    "QLabel": lambda: QtWidgets.QLabel(),
    "VnMessageUI": lambda: CLASS(),
    "Subclass": lambda: Subclass(),
    "host-made VnMessageUI": lambda: vnprobe.make_widget(),
}


# --- Shared with PySide2's QWidget ------------------------------------------

@SIDE_BY_SIDE
@pytest.mark.parametrize("kind", sorted(PARENTS))
@pytest.mark.parametrize("by_keyword", [False, True], ids=["positional", "keyword"])
def test_parent_widget_becomes_the_qt_parent(cls, kind, by_keyword):
    parent = PARENTS[kind]()
    try:
        child = cls(parent=parent) if by_keyword else cls(parent)
        assert parent.children()[-1] is child
        assert not child.isWindow()
        assert child.window() is parent
    finally:
        if kind == "host-made VnMessageUI":
            vnprobe.delete_widget(parent)
        else:
            vnprobe.delete_qobject(parent)


@SIDE_BY_SIDE
@pytest.mark.parametrize("args, kwargs", [((), {}), ((None,), {}), ((), {"parent": None})],
                         ids=["nothing", "None", "parent=None"])
def test_no_parent_gives_a_window(qapp, cls, args, kwargs):
    widget = cls(*args, **kwargs)
    assert widget.isWindow()
    assert widget.parentWidget() is None
    assert shiboken2.ownedByPython(widget)


WRONG_VALUES = [5, 1.5, "text", b"bytes", [], object(), QtCore.QObject, QtCore.QPoint(1, 2)]


@SIDE_BY_SIDE
@pytest.mark.parametrize("value", WRONG_VALUES, ids=lambda v: type(v).__name__)
def test_positional_argument_of_another_type_raises_type_error(no_widget_made, cls, value):
    with pytest.raises(TypeError, match="called with wrong argument types"):
        cls(value)


@SIDE_BY_SIDE
def test_qobject_that_is_not_a_widget_is_refused(no_widget_made, cls):
    obj = QtCore.QObject()
    with pytest.raises(TypeError, match=r"__init__\(QObject\)"):
        cls(obj)


@SIDE_BY_SIDE
@pytest.mark.parametrize("by_keyword", [False, True], ids=["positional", "keyword"])
def test_deleted_parent_raises_runtime_error(no_widget_made, cls, by_keyword):
    gone = deleted_widget()
    with pytest.raises(RuntimeError,
                       match=r"^Internal C\+\+ object \(PySide2\.QtWidgets\.QWidget\) already deleted\.$"):
        cls(parent=gone) if by_keyword else cls(gone)


# --- VnMessageUI's own rules --------------------------------------------------

@pytest.mark.parametrize("value", WRONG_VALUES, ids=lambda v: type(v).__name__)
def test_wrong_positional_argument_message(no_widget_made, value):
    with pytest.raises(TypeError) as raised:
        CLASS(value)
    assert str(raised.value) == wrong_arguments(type(value).__name__)


@pytest.mark.parametrize("value", WRONG_VALUES, ids=lambda v: type(v).__name__)
def test_wrong_keyword_argument_raises_type_error_naming_its_type(no_widget_made, value):
    with pytest.raises(TypeError) as raised:
        CLASS(parent=value)
    assert str(raised.value) == wrong_arguments(type(value).__name__)


def test_pyside_reports_a_wrong_keyword_as_a_value_error_naming_nothing(qapp):
    # Why the message above is built from the rejected value: given only the
    # (empty) positional arguments, the runtime's error helper finds that they
    # match the signature and reports "wrong argument values" for "()".
    with pytest.raises(ValueError, match=r"wrong argument values:\n  PySide2\.QtWidgets\.QWidget\.__init__\(\)\n"):
        QtWidgets.QWidget(parent=5)


@pytest.mark.parametrize("positional, keyword", [
    ("widget", "widget"), ("widget", None), (None, "widget"), (None, None),
])
def test_parent_given_twice_raises_and_makes_nothing(parent, positional, keyword):
    values = {"widget": parent, None: None}
    before = live_widgets()
    children = parent.children()
    with pytest.raises(TypeError) as raised:
        CLASS(values[positional], parent=values[keyword])
    assert str(raised.value) == MULTIPLE_VALUES
    assert live_widgets() == before
    assert parent.children() == children


def test_wrong_positional_is_reported_before_the_keyword_is_looked_at(no_widget_made, parent):
    with pytest.raises(TypeError) as raised:
        CLASS(5, parent=parent)
    assert str(raised.value) == wrong_arguments("int")


@pytest.mark.parametrize("args", [(None, None), (None, None, None)], ids=["two", "three"])
def test_more_than_one_positional_is_the_interpreter_parsing_error(no_widget_made, parent, args):
    with pytest.raises(TypeError) as raised:
        CLASS(parent, *args[1:])
    assert str(raised.value) == f"VnMessageUI() takes at most 1 argument ({len(args)} given)"


@pytest.mark.parametrize("args, kwargs, has_parent", [
    ((), {"flags": 5}, False),
    ((), {"name": "x", "parent": None}, False),
    (("parent",), {"f": QtCore.Qt.Window}, True),
    ((), {"parent": "parent", "other": object()}, True),
])
def test_other_keywords_are_ignored(parent, args, kwargs, has_parent):
    resolve = lambda v: parent if isinstance(v, str) and v == "parent" else v  # noqa: E731
    widget = CLASS(*map(resolve, args), **{k: resolve(v) for k, v in kwargs.items()})
    assert (widget in parent.children()) is has_parent
    assert widget.isWindow() is not has_parent


def test_inspect_signature_shows_the_optional_parent():
    ours = inspect.signature(CLASS).parameters["parent"]
    pyside = inspect.signature(QtWidgets.QWidget).parameters["parent"]
    assert ours.default is None
    assert str(ours) == str(pyside) == "parent: typing.Optional[PySide2.QtWidgets.QWidget] = None"


@pytest.mark.parametrize("cls", [CLASS, Subclass])
def test_objects_made_from_python_are_wrappers(parent, cls):
    for widget in (cls(), cls(parent), cls(parent=parent)):
        assert vnprobe.cpp_type_name(widget) == "18VnMessageUIWrapper"
        assert shiboken2.createdByPython(widget)
        assert shiboken2.ownedByPython(widget)
        # The multiple-inheritance info registers the QPaintDevice address too.
        assert vnprobe.as_paint_device(widget) is widget
        assert vnprobe.hand_again(widget) is widget
    assert cls is CLASS or widget.initialized


def test_second_init_is_refused_and_the_first_object_kept(parent):
    widget = CLASS()
    address = vnprobe.address(widget)
    before = live_widgets()
    for args in ((), (parent,)):
        with pytest.raises(RuntimeError, match=r"^You can't initialize an object twice!$"):
            widget.__init__(*args)
    assert vnprobe.address(widget) == address
    assert widget.isWindow() and parent.children() == []
    assert live_widgets() == before  # the refused objects were destroyed
    widget.setObjectName("still works")
    assert widget.objectName() == "still works"


def test_failed_init_leaves_the_instance_ready_for_a_good_one(no_widget_made, parent):
    widget = CLASS.__new__(CLASS)
    with pytest.raises(RuntimeError, match="already deleted"):
        widget.objectName()
    with pytest.raises(TypeError):
        widget.__init__(5)
    widget.__init__(parent)
    assert parent.children() == [widget]
    del widget


def delete_parent(widget, parent):
    vnprobe.delete_qobject(parent)


def delete_from_host(widget, parent):
    vnprobe.delete_widget(widget)


def delete_through_paint_device(widget, parent):
    vnprobe.delete_through(widget, "QPaintDevice")


def delete_through_message_sink(widget, parent):
    vnprobe.delete_through(widget, "VnMessage")


def delete_deferred(widget, parent):
    delete_later(widget)


@pytest.mark.parametrize("cls", [CLASS, Subclass])
@pytest.mark.parametrize("delete", [delete_parent, delete_from_host, delete_deferred,
                                    delete_through_paint_device, delete_through_message_sink])
def test_cpp_deletion_detaches_the_python_object(parent, cls, delete):
    widget = cls(parent)
    destroyed = []
    widget.destroyed.connect(lambda: destroyed.append(True))
    delete(widget, parent)
    assert destroyed == [True]
    assert not shiboken2.isValid(widget)
    # The runtime names the object's type by its tp_name.
    name = "VnMessageUI.VnMessageUI" if cls is CLASS else cls.__name__
    with pytest.raises(RuntimeError, match=rf"^Internal C\+\+ object \({name}\) already deleted\.$"):
        widget.objectName()
    with pytest.raises(RuntimeError, match="already deleted"):
        vnprobe.address(widget)
    if shiboken2.isValid(parent):
        assert parent.children() == []


@pytest.mark.parametrize("cls, survives", [(QtWidgets.QWidget, True), (CLASS, False)],
                         ids=["QWidget", "VnMessageUI"])
def test_child_made_from_python_with_a_parent(parent, cls, survives):
    """PySide2's QWidget(parent) hands the child to its parent; a VnMessageUI
    stays owned by its Python object, parent or not."""
    child = cls(parent)
    assert shiboken2.ownedByPython(child) is not survives
    child.setObjectName("child")
    del child
    gc.collect()
    assert [w.objectName() for w in parent.children()] == (["child"] if survives else [])


@pytest.mark.parametrize("keep", ["layout", "setParent"])
def test_handing_a_child_to_its_parent_keeps_it_alive(parent, keep):
    child = CLASS(parent)
    if keep == "layout":
        QtWidgets.QVBoxLayout(parent).addWidget(child)
    else:
        child.setParent(parent)
    assert not shiboken2.ownedByPython(child)
    child.setObjectName("kept")
    del child
    gc.collect()
    assert [w.objectName() for w in parent.children() if isinstance(w, CLASS)] == ["kept"]


class Sized(CLASS):
    EXTRA = QtCore.QSize(7, 3)

    def __init__(self, base_call, parent):
        super().__init__(parent)
        self.base_call = base_call
        self.calls = 0

    def sizeHint(self):
        self.calls += 1
        return self.base_call(self) + self.EXTRA


@pytest.mark.parametrize("base_call", [
    lambda self: QtWidgets.QWidget.sizeHint(self),
    lambda self: super(Sized, self).sizeHint(),
], ids=["QWidget.sizeHint(self)", "super().sizeHint()"])
def test_base_call_from_an_override_runs_the_cpp_base(parent, base_call):
    """The override's call of the base method must run QWidget::sizeHint, not
    the widget's virtual sizeHint, which would come back to the override."""
    base = CLASS().sizeHint()
    widget = Sized(base_call, parent)
    assert widget.sizeHint() == base + Sized.EXTRA
    assert widget.calls == 1
    # From C++: the layout item asks the widget (a child, so not hidden)
    # through its virtual sizeHint.
    item = QtWidgets.QWidgetItem(widget)
    assert item.sizeHint() == (base + Sized.EXTRA).expandedTo(widget.minimumSizeHint())
    assert widget.calls == 2


def construct_at_barrier(cls, parent, timeout):
    """Constructs cls(parent) while another thread tries to release the
    barrier the constructor waits at; that thread needs the interpreter lock
    to do so. Returns whether it was released before the timeout."""
    vnprobe.arm_construction_barrier(parent, timeout)
    stop = threading.Event()

    def releaser():
        while not stop.is_set() and not vnprobe.release_construction_barrier():
            time.sleep(0.001)

    thread = threading.Thread(target=releaser)
    thread.start()
    try:
        widget = cls(parent)
    finally:
        stop.set()
        join_all([thread])
    assert widget in parent.children()
    return vnprobe.construction_barrier_released()


def test_host_constructor_runs_without_the_interpreter_lock(parent):
    assert construct_at_barrier(CLASS, parent, timeout=10.0) is True


def test_construction_barrier_detects_a_constructor_that_holds_the_lock(parent):
    # PySide2's QWidget constructor keeps the lock: the releasing thread
    # cannot run and the barrier times out.
    assert construct_at_barrier(QtWidgets.QWidget, parent, timeout=0.3) is False


def failing_constructions(parent, gone):
    for call in (lambda: CLASS(5), lambda: CLASS(parent=""), lambda: CLASS(parent, parent=parent),
                 lambda: CLASS(parent, None), lambda: CLASS(gone)):
        try:
            call()
        except (TypeError, RuntimeError):
            pass
        else:
            raise AssertionError("construction should have failed")


@pytest.mark.parametrize("construct", [
    lambda parent, gone: CLASS(),
    lambda parent, gone: CLASS(parent),
    lambda parent, gone: CLASS(parent=parent),
    lambda parent, gone: Subclass(parent),
    failing_constructions,
], ids=["no parent", "parent", "parent keyword", "subclass", "failing"])
def test_repeated_constructions_leak_nothing(parent, construct):
    gone = deleted_widget()
    for _ in range(50):  # warm up caches (signature texts, type lookups)
        construct(parent, gone)
    widgets_before = live_widgets()
    objects_before = len(gc.get_objects())
    references_before = sys.getrefcount(parent), sys.getrefcount(gone)
    for _ in range(10_000):
        construct(parent, gone)
    assert live_widgets() == widgets_before
    assert parent.children() == []
    assert (sys.getrefcount(parent), sys.getrefcount(gone)) == references_before
    assert len(gc.get_objects()) - objects_before < 100


# --- Keywords that name a Qt property or signal, as PySide2 applies them --------

class WithOwnSignal(CLASS):
    mine = QtCore.Signal()

    def __init__(self, parent=None, **kwargs):
        super().__init__(parent, **kwargs)


QT_KEYWORDS = [
    {"objectName": "n", "toolTip": "t"},
    {"windowTitle": "title", "enabled": False},
    {"minimumWidth": 40},
]


@SIDE_BY_SIDE
@pytest.mark.parametrize("kwargs", QT_KEYWORDS, ids=lambda kwargs: ",".join(kwargs))
@pytest.mark.parametrize("with_parent", [False, True], ids=["alone", "with parent"])
def test_keywords_naming_qt_properties_are_applied_like_pyside2(parent, cls, kwargs, with_parent):
    widget = cls(parent, **kwargs) if with_parent else cls(**kwargs)
    for name, value in kwargs.items():
        assert widget.property(name) == value, name
    assert (widget.parentWidget() is parent) is with_parent


def test_keywords_naming_nothing_stay_ignored_beside_applied_ones(parent):
    widget = CLASS(parent=parent, objectName="n", unrelated=1, flags=QtCore.Qt.Window)
    assert widget.objectName() == "n" and widget.parentWidget() is parent


@SIDE_BY_SIDE
def test_a_keyword_naming_a_signal_connects_it_like_pyside2(qapp, cls):
    destroyed = []
    widget = cls(destroyed=lambda: destroyed.append(True))
    vnprobe.delete_qobject(widget)
    assert destroyed == [True]


def test_keywords_reach_a_subclass_s_own_signals_and_the_host_s(qapp):
    calls = []
    widget = WithOwnSignal(mine=lambda: calls.append("mine"), logCleared=lambda: calls.append("cleared"),
                           objectName="sub")
    widget.mine.emit()
    widget.clearLog()
    assert calls == ["mine", "cleared"] and widget.objectName() == "sub"


@pytest.mark.parametrize("kwargs", [{"toolTip": 5}, {"windowTitleChanged": print}], ids=["wrong value", "signal with arguments"])
def test_a_keyword_that_cannot_be_applied_fails_like_pyside2(no_widget_made, kwargs):
    failures = []
    for cls in (QtWidgets.QWidget, CLASS):
        with pytest.raises(AttributeError) as raised:
            cls(**kwargs)
        failures.append(str(raised.value).split("__init__(): ", 1))
    (theirs_name, theirs), (ours_name, ours) = failures
    assert (theirs_name, ours_name) == ("PySide2.QtWidgets.QWidget.", "VnMessageUI.VnMessageUI.")
    assert ours == theirs
