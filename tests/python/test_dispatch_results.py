"""Overrides whose answer Qt uses (size hints, event and focus handling,
metrics, input-method queries, painting hooks, visibility, connection
notices), side by side with PySide2's own QWidget: what Python receives, how
its answer reaches Qt, and the default when the answer is unusable."""
import warnings

import pytest
import shiboken2
from PySide2 import QtCore, QtGui, QtWidgets
from PySide2.QtCore import QEvent, QSize, Qt

import VnMessageUI

BASES = [QtWidgets.QWidget, VnMessageUI.VnMessageUI]
SIDE_BY_SIDE = pytest.mark.parametrize("base", BASES, ids=["QWidget", "VnMessageUI"])

send = QtCore.QCoreApplication.sendEvent


def in_stack(widget):
    # QStackedLayout asks its widgets' virtuals directly (not through a layout
    # of their own, which VnMessageUI has and QWidget has not).
    holder = QtWidgets.QWidget()
    stack = QtWidgets.QStackedLayout(holder)
    stack.addWidget(widget)
    widget.holder = holder
    return stack


def filtered(widget):
    class Watched(QtCore.QObject):
        def event(self, event):
            self.reached = True
            return True

    watched = Watched()
    watched.reached = False
    watched.installEventFilter(widget)
    send(watched, QEvent(QEvent.User))
    return not watched.reached


def input_method_answer(widget):
    widget.setAttribute(Qt.WA_InputMethodEnabled)
    query = QtGui.QInputMethodQueryEvent(Qt.ImSurroundingText)
    send(widget, query)
    return query.value(Qt.ImSurroundingText)


def always_true(self, *args):
    return True


class Case:
    """One override: how Qt is made to call it and what Qt does with the answer."""

    def __init__(self, name, observe, answer, answered, default, expected=None, extra=None):
        self.name = name
        self.observe = observe      # widget -> what Qt made of the answer
        self.answer = answer        # a usable Python answer ...
        self.answered = answered    # ... and what Qt makes of it on either base
        self.default = default      # the Python value equal to the default result
        self.expected = expected    # the warning's expected-type text (None: nothing is rejected)
        self.extra = extra or {}    # further methods the case needs

    def widget(self, make, base, result):
        def override(self, *args):
            self.args.append(args)
            if isinstance(result, Exception):
                raise result
            return result
        return make(base, **{self.name: override}, **self.extra)


CASES = [
    Case("event", lambda w: send(w, QEvent(QEvent.User)), True, True, False, "bool"),
    Case("eventFilter", filtered, True, True, False, "bool"),
    Case("focusNextPrevChild", lambda w: w.focusNextChild(), True, True, False, "bool"),
    Case("hasHeightForWidth", lambda w: in_stack(w).hasHeightForWidth(), True, True, False, "bool"),
    Case("heightForWidth", lambda w: in_stack(w).heightForWidth(100), 321, 321, 0, "int",
         extra={"hasHeightForWidth": always_true}),
    Case("sizeHint", lambda w: in_stack(w).sizeHint(), QSize(300, 200), QSize(300, 200), QSize(),
         "PySide2.QtCore.QSize"),
    Case("minimumSizeHint", lambda w: in_stack(w).minimumSize(), QSize(150, 90), QSize(150, 90), QSize(),
         "PySide2.QtCore.QSize"),
    Case("metric", lambda w: w.logicalDpiX(), 123, 123, 0, "int"),
    # The QVariant converter takes any Python object, so no answer is rejected.
    Case("inputMethodQuery", input_method_answer, "surrounding", "surrounding", None),
]
CASE_IDS = [case.name for case in CASES]
REJECTABLE = [case for case in CASES if case.expected]


@pytest.mark.parametrize("case", CASES, ids=CASE_IDS)
def test_python_answer_reaches_qt(widgets, case):
    for base in BASES:
        assert case.observe(case.widget(widgets, base, case.answer)) == case.answered, base.__name__


@pytest.mark.parametrize("case", CASES, ids=CASE_IDS)
@SIDE_BY_SIDE
def test_super_call_gives_what_qt_gets_without_an_override(widgets, base, case):
    def through_super(self, *args):
        self.args.append(args)
        return getattr(super(type(self), self), case.name)(*args)

    without = case.observe(widgets(base, **case.extra))
    assert case.observe(widgets(base, **{case.name: through_super}, **case.extra)) == without


def warning_texts(records):
    return [(r.category, str(r.message)) for r in records if "Invalid return value" in str(r.message)]


@pytest.mark.parametrize("case", REJECTABLE, ids=[case.name for case in REJECTABLE])
@SIDE_BY_SIDE
def test_wrong_answer_warns_and_gives_the_default(recwarn, widgets, base, case):
    default = case.observe(case.widget(widgets, base, case.default))
    with warnings.catch_warnings(record=True) as records:
        warnings.simplefilter("always")
        rejected = case.observe(case.widget(widgets, base, "a string"))
    assert rejected == default
    assert rejected != case.answered
    class_name = "QWidget" if base is QtWidgets.QWidget else "VnMessageUI"
    text = f"Invalid return value in function {class_name}.{case.name}, expected {case.expected}, got str."
    assert (RuntimeWarning, text) in warning_texts(records)


@pytest.mark.parametrize("case", CASES, ids=CASE_IDS)
@SIDE_BY_SIDE
def test_raising_override_prints_and_gives_the_default(widgets, capsys, base, case):
    default = case.observe(case.widget(widgets, base, case.default))
    assert case.observe(case.widget(widgets, base, LookupError(f"no {case.name}"))) == default
    err = capsys.readouterr().err
    assert "Traceback (most recent call last)" in err
    assert f"LookupError: no {case.name}" in err


def test_raising_size_hint_is_not_replaced_by_the_inherited_one(widgets, capsys):
    # VnMessageUI's own size hint (its text view's) is a valid size.
    def no_hint(self):
        raise ValueError("no hint")

    plain = in_stack(widgets(VnMessageUI.VnMessageUI)).sizeHint()
    assert plain.isValid() and plain != QSize(0, 0)
    assert in_stack(widgets(VnMessageUI.VnMessageUI, sizeHint=no_hint)).sizeHint() == QSize(0, 0)
    assert "ValueError: no hint" in capsys.readouterr().err


# What Python receives: the converted arguments, per override.
ARGUMENTS = [
    ("focusNextPrevChild", lambda w: w.focusNextChild(), True, (True,)),
    ("focusNextPrevChild", lambda w: w.focusPreviousChild(), True, (False,)),
    ("heightForWidth", lambda w: in_stack(w).heightForWidth(100), 5, (100,)),
    ("metric", lambda w: w.logicalDpiY(), 1, (QtGui.QPaintDevice.PdmDpiY,)),
    ("inputMethodQuery", input_method_answer, None, (Qt.ImSurroundingText,)),
]


@pytest.mark.parametrize("name, observe, answer, received", ARGUMENTS,
                         ids=["next", "previous", "heightForWidth", "metric", "inputMethodQuery"])
@SIDE_BY_SIDE
def test_arguments_reach_python_converted(widgets, base, name, observe, answer, received):
    extra = {"hasHeightForWidth": always_true} if name == "heightForWidth" else {}
    widget = Case(name, observe, None, None, None, extra=extra).widget(widgets, base, answer)
    observe(widget)
    assert widget.args[0] == received
    assert [type(arg) for arg in widget.args[0]] == [type(arg) for arg in received]


@SIDE_BY_SIDE
def test_integer_too_large_for_cpp(widgets, capsys, base):
    widget = widgets(base, heightForWidth=lambda self, width: 2 ** 100, hasHeightForWidth=always_true)
    stack = in_stack(widget)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if base is QtWidgets.QWidget:
            # PySide2 leaves the conversion's error pending, so it surfaces in
            # whatever Python code runs next; this module reports it at once.
            with pytest.raises(OverflowError):
                stack.heightForWidth(7)
            return
        assert stack.heightForWidth(7) == stack.minimumSize().height()
    assert "OverflowError" in capsys.readouterr().err


# --- Painting hooks --------------------------------------------------------

def painting_with_a_painter(self, event):
    painter = QtGui.QPainter(self)
    self.pen = painter.pen().color().name()
    painter.fillRect(0, 0, 4, 4, Qt.red)
    painter.end()


def recording(name, answer_from_base=True):
    def hook(self, *args):
        self.hooks.append((name, tuple(type(a).__name__ for a in args)))
        return getattr(super(type(self), self), name)(*args) if answer_from_base else None
    return hook


PAINT_HOOKS = ["devType", "initPainter", "redirected", "sharedPainter"]


@SIDE_BY_SIDE
def test_painter_on_the_widget_consults_the_paint_device_hooks(widgets, base):
    widget = widgets(base, paintEvent=painting_with_a_painter, **{n: recording(n) for n in PAINT_HOOKS})
    widget.hooks = []
    widget.resize(8, 8)
    widget.grab()
    assert {("devType", ()), ("initPainter", ("QPainter",)), ("redirected", ("QPoint",)),
            ("sharedPainter", ())} <= set(widget.hooks)


# PySide2's QWidget leaves the Python object of redirected()'s offset alive
# after the call, pointing at the caller's dead QPoint (reading it gives
# garbage); this module invalidates it like an event made for the call.
@pytest.mark.parametrize("base, offset_stays_valid", [(QtWidgets.QWidget, True), (VnMessageUI.VnMessageUI, False)],
                         ids=["QWidget-keeps-dangling-offset", "VnMessageUI-invalidates"])
def test_redirected_device_receives_the_painting(widgets, base, offset_stays_valid):
    target = QtGui.QImage(8, 8, QtGui.QImage.Format_ARGB32)
    target.fill(Qt.white)

    def redirected(self, offset):
        self.offset = offset
        return target

    widget = widgets(base, paintEvent=painting_with_a_painter, redirected=redirected)
    widget.resize(8, 8)
    widget.grab()
    assert QtGui.QColor(target.pixel(1, 1)).name() == "#ff0000"
    assert shiboken2.isValid(widget.offset) is offset_stays_valid


@SIDE_BY_SIDE
def test_init_painter_sets_up_the_widget_painter(widgets, base):
    def init_painter(self, painter):
        super(type(self), self).initPainter(painter)
        painter.setPen(QtGui.QColor("#00ff00"))

    widget = widgets(base, paintEvent=painting_with_a_painter, initPainter=init_painter)
    widget.resize(8, 8)
    widget.grab()
    assert widget.pen == "#00ff00"


@SIDE_BY_SIDE
def test_paint_engine_is_asked_when_a_painter_begins(widgets, base):
    widget = widgets(base, paintEngine=recording("paintEngine", answer_from_base=False))
    widget.hooks = []
    painter = QtGui.QPainter()
    assert painter.begin(widget) is False  # no engine: the painter stays inactive
    assert widget.hooks == [("paintEngine", ())]


@pytest.mark.parametrize("name, expected", [("devType", "int"), ("redirected", "PySide2.QtGui.QPaintDevice"),
                                            ("sharedPainter", "PySide2.QtGui.QPainter")])
@SIDE_BY_SIDE
def test_wrong_paint_hook_answer_warns(widgets, base, name, expected):
    widget = widgets(base, paintEvent=painting_with_a_painter, **{name: lambda self, *args: "wrong"})
    widget.resize(8, 8)
    with warnings.catch_warnings(record=True) as records:
        warnings.simplefilter("always")
        widget.grab()
    class_name = "QWidget" if base is QtWidgets.QWidget else "VnMessageUI"
    text = f"Invalid return value in function {class_name}.{name}, expected {expected}, got str."
    assert (RuntimeWarning, text) in warning_texts(records)


# --- Visibility -----------------------------------------------------------

@pytest.mark.parametrize("calls_base", [False, True], ids=["ignores-base", "calls-base"])
@SIDE_BY_SIDE
def test_python_set_visible_decides_whether_show_shows(widgets, base, calls_base):
    def set_visible(self, visible):
        self.args.append(visible)
        if calls_base:
            super(type(self), self).setVisible(visible)

    widget = widgets(base, setVisible=set_visible)
    widget.show()
    assert widget.args == [True]
    assert type(widget.args[0]) is bool
    assert widget.isVisible() is calls_base


# --- Connection notices ---------------------------------------------------

class Receiver(QtCore.QObject):
    @QtCore.Slot(str)
    def take(self, text):
        self.text = text


def notice(kind):
    def record(self, signal):
        self.args.append((kind, signal))
        getattr(super(type(self), self), kind)(signal)
    return record


@SIDE_BY_SIDE
def test_connect_and_disconnect_notices_receive_the_signal(widgets, base):
    widget = widgets(base, connectNotify=notice("connectNotify"), disconnectNotify=notice("disconnectNotify"))
    receiver = Receiver()
    widget.windowTitleChanged.connect(receiver.take)
    widget.windowTitleChanged.disconnect(receiver.take)
    seen = [(kind, bytes(signal.methodSignature())) for kind, signal in widget.args]
    assert ("connectNotify", b"windowTitleChanged(QString)") in seen
    assert ("disconnectNotify", b"windowTitleChanged(QString)") in seen
    # A copy for Python: it stays usable after the call.
    kept = widget.args[0][1]
    assert type(kept) is QtCore.QMetaMethod and shiboken2.isValid(kept)
    assert kept.methodType() == QtCore.QMetaMethod.Signal


def test_connect_notice_for_a_host_signal(widgets):
    widget = widgets(VnMessageUI.VnMessageUI, connectNotify=notice("connectNotify"))
    cleared = []
    widget.logCleared.connect(lambda: cleared.append(True))
    assert b"logCleared()" in [bytes(signal.methodSignature()) for _, signal in widget.args]
    widget.clearLog()
    assert cleared == [True]  # the base call let the connection stand
