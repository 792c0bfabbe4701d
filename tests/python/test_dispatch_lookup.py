"""Which Python methods the widget's virtuals find: looked up anew on every
call (methods added or deleted later count at once), only the routed names,
only on widgets made from Python, from any thread."""
import threading

import pytest
import shiboken2
from PySide2 import QtCore, QtGui, QtWidgets
from PySide2.QtCore import QEvent

from conftest import join_all

import VnMessageUI
import vnprobe

BASES = [QtWidgets.QWidget, VnMessageUI.VnMessageUI]
SIDE_BY_SIDE = pytest.mark.parametrize("base", BASES, ids=["QWidget", "VnMessageUI"])

send = QtCore.QCoreApplication.sendEvent


def custom_event():
    return QEvent(QEvent.Type(QEvent.User + 3))


@pytest.fixture
def subclass(qapp):
    """A fresh, empty subclass per test, so class-level changes stay local."""
    return lambda base: type("Late", (base,), {})


USER_3 = QEvent.Type(QEvent.User + 3)


def record_custom(self, event):
    self.seen.append(event.type())


# PySide2's own QWidget remembers per object that a virtual had no Python
# override, so a method added to the class after that first call is never
# found there. This module looks the method up on every call.
@pytest.mark.parametrize("where", ["class", "instance"])
def test_method_added_after_the_first_call_is_called_from_the_next(subclass, where):
    cls = subclass(VnMessageUI.VnMessageUI)
    widget = cls()
    widget.seen = []
    assert send(widget, custom_event())  # no override yet: the inherited handler
    if where == "class":
        cls.customEvent = record_custom
    else:
        widget.customEvent = lambda event: record_custom(widget, event)
    send(widget, custom_event())
    assert widget.seen == [USER_3]


@pytest.mark.parametrize("where, expected", [("class", [USER_3]), ("instance", ["instance", USER_3])],
                         ids=["class", "instance"])
@SIDE_BY_SIDE
def test_deleted_method_stops_being_called(subclass, base, where, expected):
    cls = subclass(base)
    cls.customEvent = record_custom
    widget = cls()
    widget.seen = []
    if where == "instance":
        widget.customEvent = lambda event: widget.seen.append("instance")
    send(widget, custom_event())
    if where == "class":
        del cls.customEvent      # then nothing is left to call
    else:
        del widget.customEvent   # then the class's method is found again
    send(widget, custom_event())
    assert widget.seen == expected


def test_redefined_method_replaces_the_old_one_at_once(subclass):
    cls = subclass(VnMessageUI.VnMessageUI)
    cls.metric = lambda self, metric: 11
    widget = cls()
    assert widget.logicalDpiX() == 11
    cls.metric = lambda self, metric: 22
    assert widget.logicalDpiX() == 22


class NeverCalled:
    """Methods named like the widget's other virtuals (the host's message-sink
    operations, Qt's meta-call operations, Qt 4's change notifications) or
    like virtuals Qt 5 no longer has: C++ never calls them."""
    NAMES = ["log", "typeName", "getLocalized", "qt_metacall", "qt_metacast", "styleChange", "enabledChange",
             "paletteChange", "fontChange", "windowActivationChange", "languageChange", "winEvent", "getDC",
             "releaseDC"]

    @classmethod
    def methods(cls):
        def make(name):
            def method(self, *args):
                self.called.append(name)
                return None
            return method
        return {name: make(name) for name in cls.NAMES}


class Probe(VnMessageUI.VnMessageUI):
    @QtCore.Slot()
    def poke(self):
        self.poked = True


def test_non_routed_names_are_never_called(qapp):
    cls = type("Named", (Probe,), NeverCalled.methods())
    widget = cls()
    widget.called, widget.poked = [], False
    logged = []
    widget.messageLogged.connect(lambda level, text: logged.append(text))
    vnprobe.log_to(widget, 1, "through the host's log")       # log
    assert QtCore.QMetaObject.invokeMethod(widget, "poke")   # qt_metacall
    assert widget.property("objectName") == "VnMessageUI"    # qt_metacall, property read
    assert not widget.inherits("NoSuchClass")
    widget.setEnabled(False)
    widget.setFont(QtGui.QFont("Sans", 15))
    widget.setPalette(QtGui.QPalette(QtGui.QColor("red")))
    widget.setStyle(QtWidgets.QCommonStyle())
    widget.show()
    widget.activateWindow()
    QtCore.QCoreApplication.processEvents()
    widget.hide()
    assert widget.called == []
    assert logged == ["through the host's log"] and widget.poked


def test_host_made_widget_is_not_routed_to_python(qapp):
    widget = vnprobe.make_widget()
    try:
        seen = []
        widget.customEvent = lambda event: seen.append(event)
        send(widget, custom_event())
        assert seen == []
    finally:
        vnprobe.delete_widget(widget)


@SIDE_BY_SIDE
def test_overrides_run_on_the_calling_thread_with_the_lock_taken(qapp, base):
    def event(self, event):
        self.threads.append(threading.get_ident())
        return base.event(self, event)

    cls = type("Threaded", (base,), {"event": event, "customEvent": record_custom})
    widget = cls()
    widget.threads, widget.seen = [], []
    workers = [threading.Thread(target=lambda: [send(widget, custom_event()) for _ in range(50)])
               for _ in range(3)]
    for worker in workers:
        worker.start()
    for _ in range(50):
        send(widget, custom_event())
    join_all(workers)
    assert len(widget.threads) == len(widget.seen) == 200
    assert set(widget.threads) == {threading.get_ident()} | {worker.ident for worker in workers}


def test_subclass_without_overrides_behaves_like_a_host_made_widget(qapp):
    host_made = vnprobe.make_widget()
    try:
        plain = type("Plain", (VnMessageUI.VnMessageUI,), {})()
        for widget in (host_made, plain):
            widget.resize(300, 200)
        assert plain.sizeHint() == host_made.sizeHint()
        assert plain.minimumSizeHint() == host_made.minimumSizeHint()
        assert plain.logicalDpiX() == host_made.logicalDpiX()
        assert plain.grab().toImage() == host_made.grab().toImage()
        assert shiboken2.isValid(plain)
    finally:
        vnprobe.delete_widget(host_made)


class RaisingLookUp(VnMessageUI.VnMessageUI):
    """Each name's attribute fetch fails: a property that raises, another
    class's method (it does not bind to this widget), a property that says
    the attribute is not there."""

    @property
    def paintEvent(self):
        raise KeyError("paintEvent from the property")

    metric = QtCore.QTimer.timerEvent

    @property
    def customEvent(self):
        raise AttributeError("no customEvent here")


# PySide2's own QWidget leaves such an error pending, and it surfaces in
# whatever Python code runs next; this module reports it and goes on as
# without an override.
def test_look_up_that_raises_is_printed_and_the_inherited_implementation_runs(qapp, capsys):
    widget = RaisingLookUp()
    widget.resize(20, 10)
    picture = widget.grab()                  # paintEvent: QWidget's
    dpi = widget.logicalDpiX()               # metric: QWidget's
    assert send(widget, custom_event())      # customEvent: QObject's, silently
    next_statement = [1][0]                  # nothing left pending to raise here
    err = capsys.readouterr().err
    assert not picture.isNull() and dpi == QtWidgets.QWidget().logicalDpiX() and next_statement == 1
    assert "KeyError: 'paintEvent from the property'" in err
    assert "TypeError: descriptor 'timerEvent' for 'PySide2.QtCore.QTimer' objects doesn't apply" in err
    assert "AttributeError" not in err
