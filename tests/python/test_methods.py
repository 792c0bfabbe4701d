"""The methods clearLog, saveLog and customMenu: what reaches the host, with
the interpreter lock released, and how wrong calls and deleted widgets fail."""
import os
import sys
import textwrap
import threading

import pytest
import shiboken2
from PySide2 import QtCore, QtWidgets

from conftest import WIDGET_ORIGINS, refused_like_pyside2, run_vnhost

import VnMessageUI
import vnhost
import vnprobe
from vnmessageui_dialogs import DialogError, answer_file_dialog, answering_file_dialog

DELETED = "Internal C++ object (VnMessageUI.VnMessageUI) already deleted."


@pytest.fixture(params=["python-made", "host-made"])
def widget(request, qapp):
    """A VnMessageUI made from Python or by the host, watched from C++."""
    w = WIDGET_ORIGINS[request.param]()
    vnprobe.watch(w)
    vnprobe.take_records()
    yield w
    if request.param == "host-made" and shiboken2.isValid(w):
        vnprobe.delete_widget(w)


class Answerer(QtCore.QObject):
    """Lives on the GUI thread; a queued call of `answer` runs there."""

    def __init__(self, action, path):
        super().__init__()
        self.action, self.path, self.dialog, self.errors = action, path, None, []

    @QtCore.Slot()
    def answer(self):
        try:
            if self.action == "accept":
                answer_file_dialog(self.dialog, self.path)
            else:
                self.dialog.reject()
        except DialogError as error:
            self.errors.append(error)


class DialogAnswerer(answering_file_dialog):
    """Answers the host's modal file dialog from another Python thread.

    When the dialog is found, a worker thread is woken and posts the answer
    (choose `path` and accept, or reject) to the GUI thread. The worker can
    only run while the GUI thread does not hold the interpreter lock: if the
    host call kept it, the dialog is only closed by the watchdog, and leaving
    the block raises DialogError.
    """

    def __init__(self, action, path=None):
        super().__init__(respond=self._wake_worker)
        self.worker_steps = 0
        self._answerer = Answerer(action, path)
        self._found = threading.Event()
        self._done = False
        self._worker = threading.Thread(target=self._answer, daemon=True)

    def __enter__(self):
        # A long switch interval: a thread waiting for the lock does not
        # force it from the GUI thread's short Python callbacks.
        self._interval = sys.getswitchinterval()
        sys.setswitchinterval(5.0)
        self._worker.start()
        return super().__enter__()

    def __exit__(self, *exc):
        self._done = True
        self._found.set()
        self._worker.join(10)
        sys.setswitchinterval(self._interval)
        self._answerer.dialog = None
        if self._answerer.errors and self.error is None:
            self.error = self._answerer.errors[0]
        super().__exit__(*exc)

    def _wake_worker(self, dialog):
        self._answerer.dialog = dialog
        self._found.set()

    def _answer(self):
        if not self._found.wait(60) or self._done:
            return
        self.worker_steps += 1
        QtCore.QMetaObject.invokeMethod(self._answerer, "answer", QtCore.Qt.QueuedConnection)


# --- clearLog -----------------------------------------------------------------

def test_clear_log_empties_the_view_with_the_lock_released(widget):
    vnprobe.log_to(widget, 1, "first")
    vnprobe.log_to(widget, 2, "second")
    assert widget._theLog.toPlainText() == "[info] probe: first\n[warning] probe: second"

    assert widget.clearLog() is None
    assert widget._theLog.toPlainText() == ""
    assert vnprobe.take_records() == [
        {"signal": "logCleared", "lock_held": False, "address": 0, "pos": None, "path": None}]


def test_lock_probe_sees_a_held_lock(widget):
    # The same host member called from C++ with the lock held: the probe
    # tells the two apart.
    vnprobe.clear_log_holding_lock(widget)
    assert [r["lock_held"] for r in vnprobe.take_records()] == [True]


# --- saveLog ------------------------------------------------------------------

@pytest.mark.parametrize("action", ["accept", "reject"])
def test_save_log_answers_the_dialog_while_another_thread_runs(widget, tmp_path, action):
    vnprobe.log_to(widget, 1, "first")
    vnprobe.log_to(widget, 3, "second <b>&")
    target = tmp_path / "saved.txt"

    with DialogAnswerer(action, target) as answerer:
        assert widget.saveLog() is None

    assert answerer.seen == [("QFileDialog", "Save log")]
    assert answerer.worker_steps == 1
    if action == "accept":
        assert target.read_text(encoding="utf-8") == "[info] probe: first\n[error] probe: second <b>&\n"
        assert vnprobe.take_records() == [
            {"signal": "logSaved", "lock_held": False, "address": 0, "pos": None, "path": str(target)}]
    else:
        assert not target.exists()
        assert os.listdir(tmp_path) == []
        assert vnprobe.take_records() == []


# --- customMenu ---------------------------------------------------------------

class Point(QtCore.QPoint):
    pass


@pytest.mark.parametrize("make_point", [QtCore.QPoint, Point], ids=["QPoint", "QPoint subclass"])
def test_custom_menu_hands_the_host_that_very_point(widget, make_point):
    point = make_point(5, 5)
    assert widget.customMenu(point) is None

    assert vnprobe.take_records() == [
        {"signal": "menuRequested", "lock_held": False, "address": vnprobe.point_address(point),
         "pos": (5, 5), "path": None}]
    menu, = widget.findChildren(QtWidgets.QMenu)
    assert menu.isVisible()
    assert menu.actions()[0] is widget._theClearAction
    assert [a.text() for a in menu.actions()[:2]] == ["Clear", "Save log…"]
    menu.close()


WRONG_POINTS = [1, "5,5", None, (5, 5), QtCore.QPointF(5, 5), QtCore.QSize(5, 5)]


@pytest.mark.parametrize("value", WRONG_POINTS, ids=repr)
def test_custom_menu_refuses_what_is_no_qpoint_like_pyside2(widget, qapp, value):
    message = refused_like_pyside2(lambda: QtWidgets.QWidget().mapToGlobal(value), lambda: widget.customMenu(value),
                                   "PySide2.QtWidgets.QWidget.mapToGlobal", "VnMessageUI.VnMessageUI.customMenu")
    assert "'VnMessageUI.VnMessageUI.customMenu' called with wrong argument types" in message
    assert "VnMessageUI.VnMessageUI.customMenu(PySide2.QtCore.QPoint)" in message
    assert vnprobe.take_records() == []
    assert widget.findChildren(QtWidgets.QMenu) == []


def test_custom_menu_with_a_deleted_point_raises_like_pyside2(widget):
    point = QtCore.QPoint(5, 5)
    vnprobe.delete_point(point)
    with pytest.raises(RuntimeError) as theirs:
        QtWidgets.QWidget().mapToGlobal(point)
    with pytest.raises(RuntimeError) as ours:
        widget.customMenu(point)
    assert str(ours.value) == str(theirs.value) == "Internal C++ object (PySide2.QtCore.QPoint) already deleted."
    assert vnprobe.take_records() == []


# --- argument counts ----------------------------------------------------------

@pytest.mark.parametrize("ours, theirs, args", [
    ("clearLog", "close", (1,)),
    ("saveLog", "close", ("x", 2)),
    ("customMenu", "mapToGlobal", ()),
    ("customMenu", "mapToGlobal", (QtCore.QPoint(), QtCore.QPoint())),
])
def test_argument_count_errors_match_pyside2(widget, qapp, ours, theirs, args):
    with pytest.raises(TypeError) as pyside:
        getattr(QtWidgets.QWidget(), theirs)(*args)
    with pytest.raises(TypeError) as raised:
        getattr(widget, ours)(*args)
    assert str(raised.value) == str(pyside.value).replace(f"QWidget.{theirs}", f"VnMessageUI.{ours}")
    assert vnprobe.take_records() == []


# --- deleted or never made ----------------------------------------------------

def delete_directly(w, parent):
    vnprobe.delete_widget(w)


def delete_parent(w, parent):
    vnprobe.delete_qobject(parent)


OPERATIONS = {
    "clearLog": lambda w: w.clearLog(),
    "saveLog": lambda w: w.saveLog(),
    "customMenu": lambda w: w.customMenu(QtCore.QPoint(5, 5)),
    "customMenu(wrong type)": lambda w: w.customMenu(1),
    "read _theLog": lambda w: w._theLog,
    "read _theClearAction": lambda w: w._theClearAction,
    "set _theLog": lambda w: setattr(w, "_theLog", QtWidgets.QTextEdit()),
    "set _theClearAction": lambda w: setattr(w, "_theClearAction", None),
    "set _theLog wrong type": lambda w: setattr(w, "_theLog", 1),
    "del _theLog": lambda w: delattr(w, "_theLog"),
    "del _theClearAction": lambda w: delattr(w, "_theClearAction"),
    "maximumEntries": lambda w: w.maximumEntries(),
    "setMaximumEntries": lambda w: w.setMaximumEntries(5),
    "setMaximumEntries(wrong type)": lambda w: w.setMaximumEntries("x"),
    "droppedEntries": lambda w: w.droppedEntries(),
}


@pytest.mark.parametrize("operation", OPERATIONS, ids=str)
@pytest.mark.parametrize("delete", [delete_directly, delete_parent], ids=["deleted", "parent deleted"])
@pytest.mark.parametrize("origin", ["python-made", "host-made"])
def test_deleted_widget_refuses_everything(qapp, origin, delete, operation):
    parent = QtWidgets.QWidget()
    w = WIDGET_ORIGINS[origin](parent)
    vnprobe.watch(w)
    delete(w, parent)
    vnprobe.take_records()

    # A saveLog that got through would open the dialog (and be cancelled).
    with pytest.raises(DialogError, match="no file dialog was opened"):
        with answering_file_dialog(None), pytest.raises(RuntimeError) as raised:
            OPERATIONS[operation](w)
    assert str(raised.value) == DELETED
    assert vnprobe.take_records() == []


@pytest.mark.parametrize("method, theirs", [("clearLog", "close"), ("customMenu", "mapToGlobal")])
def test_deleted_widget_error_matches_pyside2(qapp, method, theirs):
    qwidget, w = QtWidgets.QWidget(), VnMessageUI.VnMessageUI()
    vnprobe.delete_qobject(qwidget)
    vnprobe.delete_qobject(w)
    args = (QtCore.QPoint(),) if method == "customMenu" else ()
    with pytest.raises(RuntimeError) as pyside:
        getattr(qwidget, theirs)(*args)
    with pytest.raises(RuntimeError) as raised:
        getattr(w, method)(*args)
    assert str(raised.value) == str(pyside.value).replace("PySide2.QtWidgets.QWidget", "VnMessageUI.VnMessageUI")


def test_subclass_that_skips_init_fails_like_pyside2(qapp):
    class Widget(QtWidgets.QWidget):
        def __init__(self):
            pass

    class Log(VnMessageUI.VnMessageUI):
        def __init__(self):
            pass

    with pytest.raises(RuntimeError) as pyside:
        Widget().close()
    for use in (lambda w: w.clearLog(), lambda w: w._theLog, lambda w: setattr(w, "_theLog", None)):
        with pytest.raises(RuntimeError) as raised:
            use(Log())
        assert str(raised.value) == str(pyside.value).replace("Widget", "Log")


# --- a script inside the host -------------------------------------------------

def test_script_fills_clears_and_replaces_the_host_log(tmp_path):
    script = tmp_path / "script.py"
    script.write_text(textwrap.dedent("""
        import sys, vnhost
        from PySide2 import QtCore, QtWidgets
        log = vnhost.messages()
        for i in range(3):
            vnhost.log(1, f"entry {i}")
        assert "entry 2" in log._theLog.toPlainText()
        log.customMenu(QtCore.QPoint(5, 5))
        menu, = log.findChildren(QtWidgets.QMenu)
        assert menu.isVisible() and menu.actions()[0] is log._theClearAction
        menu.close()
        log.clearLog()
        assert log._theLog.toPlainText() == "" and vnhost.history() == []
        old = log._theLog
        mine = QtWidgets.QTextEdit()
        log._theLog = mine
        vnhost.log(2, "into my view")
        assert log._theLog is mine
        assert mine.toPlainText() == "[warning] script: into my view", mine.toPlainText()
        assert old.toPlainText() == ""
        print("script done")
        vnhost.quit(0)
    """))
    result = run_vnhost("--offscreen", script, env={"XDG_CONFIG_HOME": str(tmp_path / "cfg")})
    assert result.returncode == 0, result.stdout + result.stderr
    assert "script done" in result.stdout


# --- The methods are slots of the host class -------------------------------------

def test_the_methods_are_slots_of_the_meta_object(widget):
    meta = widget.metaObject()
    for signature in ("clearLog()", "saveLog()", "customMenu(QPoint)"):
        index = meta.indexOfSlot(signature)
        assert index >= 0, signature
        assert meta.method(index).methodType() == QtCore.QMetaMethod.Slot


class PointEmitter(QtCore.QObject):
    point = QtCore.Signal(QtCore.QPoint)


def test_invoke_method_and_string_connections_reach_the_host(widget, tmp_path):
    events = []
    widget.logCleared.connect(lambda: events.append("cleared"))
    widget.menuRequested.connect(lambda pos: events.append(("menu", pos.x(), pos.y())))
    widget.logSaved.connect(lambda path: events.append(("saved", path)))
    vnprobe.log_to(widget, 1, "entry")

    emitter = PointEmitter()
    assert QtCore.QObject.connect(emitter, QtCore.SIGNAL("point(QPoint)"), widget, QtCore.SLOT("customMenu(QPoint)"))
    emitter.point.emit(QtCore.QPoint(3, 4))
    for menu in widget.findChildren(QtWidgets.QMenu):
        menu.close()
    target = tmp_path / "saved.txt"
    with answering_file_dialog(str(target)):
        assert QtCore.QMetaObject.invokeMethod(widget, "saveLog")
    assert target.read_text() == "[info] probe: entry\n"

    button = QtWidgets.QPushButton()
    assert QtCore.QObject.connect(button, QtCore.SIGNAL("clicked()"), widget, QtCore.SLOT("clearLog()"))
    button.click()
    assert widget._theLog.toPlainText() == ""
    assert events == [("menu", 3, 4), ("saved", str(target)), "cleared"]
