"""Qt's calls of a widget's event handlers reach a Python subclass's methods,
side by side with PySide2's own QWidget: every handler by a real trigger,
base calls through super(), the lifetime of the event objects handed to
Python, and handlers that fail."""
import pytest
import shiboken2
from PySide2 import QtCore, QtGui, QtWidgets
from PySide2.QtCore import QEvent, QPoint, QPointF, QRect, Qt
from PySide2.QtTest import QTest

import VnMessageUI

BASES = [QtWidgets.QWidget, VnMessageUI.VnMessageUI]
SIDE_BY_SIDE = pytest.mark.parametrize("base", BASES, ids=["QWidget", "VnMessageUI"])

send = QtCore.QCoreApplication.sendEvent


def mime():
    data = QtCore.QMimeData()
    data.setText("dragged")
    return data


def drag(widget, event):
    # QApplication only routes drag-move, drag-leave and drop events to the
    # widget under a running drag; QWidget.event() is Qt's own dispatch.
    widget.setAcceptDrops(True)
    widget.event(event)


def timer(widget):
    """The event loop delivers it; returns what stops the timer."""
    timer_id = widget.startTimer(0)
    return lambda: widget.killTimer(timer_id)


def tablet_press():
    return QtGui.QTabletEvent(QEvent.TabletPress, QPointF(1, 1), QPointF(1, 1), QtGui.QTabletEvent.Stylus,
                              QtGui.QTabletEvent.Pen, 0.5, 0, 0, 0.0, 0.0, 0, Qt.NoModifier, 1,
                              Qt.LeftButton, Qt.LeftButton)


def wheel_up():
    return QtGui.QWheelEvent(QPointF(1, 1), QPointF(1, 1), QPoint(0, 0), QPoint(0, 120), Qt.NoButton,
                             Qt.NoModifier, Qt.NoScrollPhase, False)


def context_menu(widget):
    # VnMessageUI asks for custom menus; the default policy routes to the handler.
    widget.setContextMenuPolicy(Qt.DefaultContextMenu)
    send(widget, QtGui.QContextMenuEvent(QtGui.QContextMenuEvent.Mouse, QPoint(2, 2)))


def posted_user_event(widget):
    QtCore.QCoreApplication.postEvent(widget, QEvent(QEvent.Type(QEvent.User + 7)))
    QtCore.QCoreApplication.sendPostedEvents(widget)


# handler name -> (trigger, class of the event the handler receives)
TRIGGERS = {
    "actionEvent": (lambda w: w.addAction(QtWidgets.QAction("act", w)), "QActionEvent"),
    "changeEvent": (lambda w: w.setEnabled(False), "QEvent"),
    "childEvent": (lambda w: QtCore.QObject(w), "QChildEvent"),
    "closeEvent": (lambda w: (w.show(), w.close()), "QCloseEvent"),
    "contextMenuEvent": (context_menu, "QContextMenuEvent"),
    "customEvent": (posted_user_event, "QEvent"),
    "dragEnterEvent": (lambda w: (w.setAcceptDrops(True), send(w, QtGui.QDragEnterEvent(
        QPoint(1, 1), Qt.CopyAction, mime(), Qt.LeftButton, Qt.NoModifier))), "QDragEnterEvent"),
    "dragMoveEvent": (lambda w: drag(w, QtGui.QDragMoveEvent(
        QPoint(1, 1), Qt.CopyAction, mime(), Qt.LeftButton, Qt.NoModifier)), "QDragMoveEvent"),
    "dragLeaveEvent": (lambda w: drag(w, QtGui.QDragLeaveEvent()), "QDragLeaveEvent"),
    "dropEvent": (lambda w: drag(w, QtGui.QDropEvent(
        QPointF(1, 1), Qt.CopyAction, mime(), Qt.LeftButton, Qt.NoModifier)), "QDropEvent"),
    "enterEvent": (lambda w: send(w, QEvent(QEvent.Enter)), "QEvent"),
    "leaveEvent": (lambda w: send(w, QEvent(QEvent.Leave)), "QEvent"),
    "focusInEvent": (lambda w: send(w, QtGui.QFocusEvent(QEvent.FocusIn)), "QFocusEvent"),
    "focusOutEvent": (lambda w: send(w, QtGui.QFocusEvent(QEvent.FocusOut)), "QFocusEvent"),
    "hideEvent": (lambda w: (w.show(), w.hide()), "QHideEvent"),
    "showEvent": (lambda w: w.show(), "QShowEvent"),
    "inputMethodEvent": (lambda w: send(w, QtGui.QInputMethodEvent("preedit", [])), "QInputMethodEvent"),
    "keyPressEvent": (lambda w: QTest.keyPress(w, Qt.Key_A), "QKeyEvent"),
    "keyReleaseEvent": (lambda w: QTest.keyRelease(w, Qt.Key_A), "QKeyEvent"),
    "mousePressEvent": (lambda w: QTest.mousePress(w, Qt.LeftButton), "QMouseEvent"),
    "mouseReleaseEvent": (lambda w: QTest.mouseRelease(w, Qt.LeftButton), "QMouseEvent"),
    "mouseDoubleClickEvent": (lambda w: QTest.mouseDClick(w, Qt.LeftButton), "QMouseEvent"),
    "mouseMoveEvent": (lambda w: send(w, QtGui.QMouseEvent(
        QEvent.MouseMove, QPointF(5, 5), Qt.NoButton, Qt.LeftButton, Qt.NoModifier)), "QMouseEvent"),
    "moveEvent": (lambda w: (w.move(31, 41), w.show()), "QMoveEvent"),
    "resizeEvent": (lambda w: (w.resize(123, 45), w.show()), "QResizeEvent"),
    "paintEvent": (lambda w: w.grab(), "QPaintEvent"),
    "tabletEvent": (lambda w: send(w, tablet_press()), "QTabletEvent"),
    "timerEvent": (timer, "QTimerEvent"),
    "wheelEvent": (lambda w: send(w, wheel_up()), "QWheelEvent"),
}


def handler_observing_super(name):
    """A handler that records the event's class, whether it was entered while
    already running (a base call that recursed) and the event's accepted
    flag after the base implementation ran."""
    def handler(self, event):
        self.calls.append((type(event).__name__, self.running))
        self.running = True
        getattr(super(type(self), self), name)(event)
        self.running = False
        self.accepted_after_base.append(event.isAccepted())
    return handler


@pytest.mark.parametrize("name", sorted(TRIGGERS))
def test_each_handler_is_reached_and_super_reaches_the_base(widgets, qtbot, name):
    trigger, event_class = TRIGGERS[name]
    seen = {}
    for base in BASES:
        widget = widgets(base, **{name: handler_observing_super(name)})
        widget.calls, widget.running, widget.accepted_after_base = [], False, []
        stop = trigger(widget)

        def reached():
            assert widget.calls, f"{name} not reached on {base.__name__}"
        qtbot.waitUntil(reached, timeout=5000)  # at once, but for what the event loop delivers
        if callable(stop):
            stop()
        assert widget.calls[0] == (event_class, False)
        assert all(not nested for _, nested in widget.calls)
        seen[base] = (widget.calls[0], widget.accepted_after_base[0])
    # The base implementation ran and treated the event as PySide2's does.
    assert seen[VnMessageUI.VnMessageUI] == seen[QtWidgets.QWidget]


@SIDE_BY_SIDE
def test_base_implementation_runs_from_super(widgets, base):
    def close_event(self, event):
        super(type(self), self).closeEvent(event)

    widget = widgets(base, closeEvent=close_event)
    widget.show()
    assert widget.close() is True
    assert not widget.isVisible()


@SIDE_BY_SIDE
def test_language_change_reaches_change_event(widgets, base):
    class Translator(QtCore.QTranslator):
        def isEmpty(self):
            return False

    def change_event(self, event):
        self.changes.append(event.type())

    def language_change(self):
        self.changes.append("languageChange")

    widget = widgets(base, changeEvent=change_event, languageChange=language_change)
    widget.changes = []
    translator = Translator()
    assert QtCore.QCoreApplication.installTranslator(translator)
    try:
        QtCore.QCoreApplication.sendPostedEvents()
    finally:
        QtCore.QCoreApplication.removeTranslator(translator)
        QtCore.QCoreApplication.sendPostedEvents()
    # Qt 5 has no languageChange() virtual: the change comes as an event only.
    assert QEvent.LanguageChange in widget.changes
    assert "languageChange" not in widget.changes


@SIDE_BY_SIDE
def test_event_kept_by_the_handler_is_invalidated_after_the_call(widgets, base):
    widget = widgets(base, paintEvent=lambda self, event: setattr(self, "kept", event))
    widget.resize(20, 20)
    widget.grab()
    assert not shiboken2.isValid(widget.kept)
    with pytest.raises(RuntimeError):
        widget.kept.rect()


@SIDE_BY_SIDE
def test_event_made_in_python_stays_valid(widgets, base):
    widget = widgets(base, paintEvent=lambda self, event: setattr(self, "kept", event))
    event = QtGui.QPaintEvent(QRect(0, 0, 4, 5))
    send(widget, event)
    assert widget.kept is event
    assert shiboken2.isValid(event)
    assert event.rect() == QRect(0, 0, 4, 5)


def keep_and_raise(self, event):
    self.kept.append(event)
    raise ValueError("handler failed")


def keep_and_reject(self, event):
    self.kept.append(event)
    return "not a bool"


# PySide2's QWidget leaves the event's Python object alive and registered when
# the handler fails: PyErr_Print keeps the failing frame in
# sys.last_traceback, so the stale object outlives the C++ event, and a later
# event at the same address is handed that stale object. This module
# invalidates it on every way out of the call.
FAILING = [
    pytest.param(QtWidgets.QWidget, True, id="QWidget-keeps-stale-object"),
    pytest.param(VnMessageUI.VnMessageUI, False, id="VnMessageUI-invalidates"),
]


@pytest.mark.parametrize("base, stays_valid", FAILING)
@pytest.mark.parametrize("name, failing", [("paintEvent", keep_and_raise), ("event", keep_and_reject)],
                         ids=["raising-paintEvent", "rejected-event-result"])
def test_event_kept_by_a_failing_handler(recwarn, widgets, base, stays_valid, name, failing):
    widget = widgets(base, **{name: failing})
    widget.kept = []
    widget.resize(20, 20)
    widget.grab() if name == "paintEvent" else QTest.keyPress(widget, Qt.Key_A)
    assert shiboken2.isValid(widget.kept[0]) is stays_valid


@pytest.mark.parametrize("base, reuses_stale", FAILING)
def test_next_event_after_a_raising_handler_gets_its_own_object(widgets, base, reuses_stale):
    widget = widgets(base, paintEvent=keep_and_raise)
    widget.kept = []
    widget.resize(20, 20)
    widget.grab()
    widget.grab()
    assert len(widget.kept) == 2
    if reuses_stale:
        assert widget.kept[1] is widget.kept[0]
    else:
        assert widget.kept[1] is not widget.kept[0]
        assert not shiboken2.isValid(widget.kept[1])


@SIDE_BY_SIDE
def test_raising_handler_prints_the_traceback_and_skips_the_base(widgets, capsys, base):
    def key_press(self, event):
        raise ValueError("key handler failed")

    widget = widgets(base, keyPressEvent=key_press)
    event = QtGui.QKeyEvent(QEvent.KeyPress, Qt.Key_A, Qt.NoModifier)
    send(widget, event)
    err = capsys.readouterr().err
    assert "Traceback (most recent call last)" in err
    assert "in key_press" in err
    assert "ValueError: key handler failed" in err
    # QWidget.keyPressEvent() would have ignored the event.
    assert event.isAccepted()


@SIDE_BY_SIDE
def test_handler_result_is_ignored(recwarn, widgets, base):
    widget = widgets(base, keyPressEvent=lambda self, event: "ignored")
    QTest.keyPress(widget, Qt.Key_A)
    assert not [w for w in recwarn if "keyPressEvent" in str(w.message)]
