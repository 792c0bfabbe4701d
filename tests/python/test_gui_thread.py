"""The GUI-thread rule: every member of the widget that runs Qt's widget code
(the methods, the field setters, the constructor, saving without the dialog)
raises RuntimeError, naming itself and the rule, when called from another
thread, and leaves the widget as it was. Without the check, clearLog() from a
worker crashes inside QTextDocument and customMenu() hangs in QMenu, as the
same calls on PySide2's own widgets do. What is safe from any thread stays
allowed there: reading the fields and logging."""
import threading

import pytest
from PySide2 import QtCore, QtWidgets

import VnMessageUI
import vnhost
import vnmessageui_logging
import vnprobe

from conftest import WIDGET_ORIGINS, join_all, run_python

# Each call as a worker would make it, with the dotted name its error gives.
GUI_ONLY = {
    "clearLog": (lambda w: w.clearLog(), "VnMessageUI.VnMessageUI.clearLog"),
    "saveLog": (lambda w: w.saveLog(), "VnMessageUI.VnMessageUI.saveLog"),
    "customMenu": (lambda w: w.customMenu(QtCore.QPoint(1, 1)), "VnMessageUI.VnMessageUI.customMenu"),
    "setMaximumEntries": (lambda w: w.setMaximumEntries(1), "VnMessageUI.VnMessageUI.setMaximumEntries"),
    "_theLog = None": (lambda w: setattr(w, "_theLog", None), "VnMessageUI.VnMessageUI._theLog"),
    "_theLog = view": (lambda w: setattr(w, "_theLog", w._theLog), "VnMessageUI.VnMessageUI._theLog"),
    "_theClearAction = None": (lambda w: setattr(w, "_theClearAction", None),
                               "VnMessageUI.VnMessageUI._theClearAction"),
    "constructor": (lambda w: VnMessageUI.VnMessageUI(), "VnMessageUI.VnMessageUI"),
    "constructor with parent": (lambda w: VnMessageUI.VnMessageUI(w), "VnMessageUI.VnMessageUI"),
    "save_log_to": (lambda w: vnmessageui_logging.save_log_to(w, "/nonexistent/log.txt"),
                    "vnmessageui_logging.save_log_to"),
}


def in_worker(call):
    """Runs call() in a Python thread; what it returned or raised."""
    outcome = {}

    def run():
        try:
            outcome["result"] = call()
        except BaseException as error:  # handed back to the test
            outcome["error"] = error

    thread = threading.Thread(target=run, name="worker")
    thread.start()
    join_all([thread], timeout=30)
    return outcome


@pytest.mark.parametrize("origin", sorted(WIDGET_ORIGINS))
@pytest.mark.parametrize("name", sorted(GUI_ONLY))
def test_gui_only_member_from_a_worker_raises_and_changes_nothing(qapp, parent, origin, name):
    call, member = GUI_ONLY[name]
    widget = WIDGET_ORIGINS[origin](parent)
    vnmessageui_logging.log(widget, 1, "kept")
    view, action, children = widget._theLog, widget._theClearAction, len(widget.children())
    widgets = len(QtWidgets.QApplication.allWidgets())
    outcome = in_worker(lambda: call(widget))
    error = outcome.get("error")
    assert isinstance(error, RuntimeError), outcome
    assert str(error).startswith(f"{member}: must be called from the GUI thread"), error
    assert "QMetaObject.invokeMethod" in str(error)
    assert widget._theLog is view and widget._theClearAction is action
    assert len(widget.children()) == children  # no menu, dialog or widget made
    assert len(QtWidgets.QApplication.allWidgets()) == widgets
    assert vnprobe.history_of(widget) == ["[info] script: kept"]


# The host's functions that hand out or change the GUI thread's objects.
HOST_GUI_ONLY = {
    "messages": lambda: vnhost.messages(),
    "main_window": lambda: vnhost.main_window(),
    "actions": lambda: vnhost.actions(),
    "set_actions": lambda: vnhost.set_actions([]),
}


@pytest.mark.parametrize("name", sorted(HOST_GUI_ONLY))
def test_host_functions_refuse_a_worker_with_the_widgets_rule(qapp, name):
    widget_error = in_worker(lambda: VnMessageUI.VnMessageUI()).get("error")
    error = in_worker(HOST_GUI_ONLY[name]).get("error")
    assert isinstance(error, RuntimeError), error
    assert str(error) == str(widget_error).replace("VnMessageUI.VnMessageUI:", f"vnhost.{name}:", 1)


@pytest.mark.parametrize("origin", sorted(WIDGET_ORIGINS))
def test_reading_fields_and_logging_work_from_a_worker(qapp, parent, origin):
    widget = WIDGET_ORIGINS[origin](parent)
    outcome = in_worker(lambda: (widget._theLog, widget._theClearAction,
                                 vnmessageui_logging.log(widget, 2, "from a worker")))
    assert "error" not in outcome, outcome
    assert outcome["result"][0] is widget._theLog and outcome["result"][1] is widget._theClearAction
    QtCore.QCoreApplication.sendPostedEvents()
    assert vnprobe.history_of(widget) == ["[warning] script: from a worker"]


def test_handed_over_calls_run_in_the_gui_thread(qapp, parent):
    # The documented way: a queued invocation of the widget's slot.
    widget = VnMessageUI.VnMessageUI(parent)
    vnmessageui_logging.log(widget, 1, "to be cleared")
    outcome = in_worker(lambda: QtCore.QMetaObject.invokeMethod(widget, "clearLog", QtCore.Qt.QueuedConnection))
    assert outcome.get("result") is True, outcome
    QtCore.QCoreApplication.sendPostedEvents()
    assert vnprobe.history_of(widget) == []


# A shown log with entries, cleared from a worker thread, then the GUI thread
# goes on. PySide2's QTextEdit (the widget's own view) crashes here: its
# document makes child objects in the worker and then uses them.
SIDE_BY_SIDE = '''
import threading
from PySide2 import QtWidgets
import VnMessageUI, vnmessageui_logging
app = QtWidgets.QApplication([])
if KIND == "pyside2":
    widget = QtWidgets.QTextEdit()
    add, clear = widget.append, widget.clear
else:
    widget = VnMessageUI.VnMessageUI()
    add, clear = (lambda text: vnmessageui_logging.log(widget, 1, text)), widget.clearLog
widget.show()
for i in range(200):
    add("line %d" % i)
app.processEvents()
def work():
    try:
        clear()
    except RuntimeError as error:
        print("refused:", error)
thread = threading.Thread(target=work)
thread.start()
thread.join(30)
app.processEvents()
print("survived")
'''


@pytest.mark.parametrize("kind", ["pyside2", "vnmessageui"])
def test_clearing_from_a_worker_side_by_side_with_pyside2(kind):
    done = run_python(f"KIND = {kind!r}\n" + SIDE_BY_SIDE, timeout=60)
    if kind == "pyside2":
        assert done.returncode != 0 and "survived" not in done.stdout, done.stdout + done.stderr
    else:
        assert done.returncode == 0, done.stderr
        assert done.stdout.startswith("refused: VnMessageUI.VnMessageUI.clearLog: must be called from the GUI thread")
        assert done.stdout.endswith("survived\n")
