"""The GUI-thread rule: every member of the widget that runs Qt's widget code
(the methods, the field setters, the constructor, saving without the dialog)
raises RuntimeError, naming itself and the rule, when called from another
thread, and leaves the widget as it was. Without the check, clearLog() from a
worker crashes inside QTextDocument and customMenu() hangs in QMenu, as the
same calls on PySide2's own widgets do. What is safe from any thread stays
allowed there: reading the fields and logging."""
import ast
import json
import re
import threading

import pytest
from PySide2 import QtCore, QtWidgets

import VnMessageUI
import vnhost
import vnmessageui_logging
import vnprobe

from conftest import ROOT, WIDGET_ORIGINS, join_all, run_python, run_vnhost
from test_stubs import HOST_API, gui_thread_only, sample_arguments, stub_class, stub_functions
from test_widget_members import ADDITIONS

# The members the host widget adds, by their stub's mark: for the GUI thread
# only, or for any thread.
ADDITION_STUBS = {node.name: node for node in stub_class().body
                  if isinstance(node, ast.FunctionDef) and node.name in ADDITIONS}
GUI_ONLY_ADDITIONS = {name for name, node in ADDITION_STUBS.items() if gui_thread_only(node)}

# Each call as a worker would make it, with the dotted name its error gives.
GUI_ONLY = {
    "clearLog": (lambda w: w.clearLog(), "VnMessageUI.VnMessageUI.clearLog"),
    "saveLog": (lambda w: w.saveLog(), "VnMessageUI.VnMessageUI.saveLog"),
    "customMenu": (lambda w: w.customMenu(QtCore.QPoint(1, 1)), "VnMessageUI.VnMessageUI.customMenu"),
    "_theLog = None": (lambda w: setattr(w, "_theLog", None), "VnMessageUI.VnMessageUI._theLog"),
    "_theLog = view": (lambda w: setattr(w, "_theLog", w._theLog), "VnMessageUI.VnMessageUI._theLog"),
    "_theClearAction = None": (lambda w: setattr(w, "_theClearAction", None),
                               "VnMessageUI.VnMessageUI._theClearAction"),
    "constructor": (lambda w: VnMessageUI.VnMessageUI(), "VnMessageUI.VnMessageUI"),
    "constructor with parent": (lambda w: VnMessageUI.VnMessageUI(w), "VnMessageUI.VnMessageUI"),
    "save_log_to": (lambda w: vnmessageui_logging.save_log_to(w, "/nonexistent/log.txt"),
                    "vnmessageui_logging.save_log_to"),
    **{name: (lambda w, name=name: getattr(w, name)(*sample_arguments(ADDITION_STUBS[name])),
              f"VnMessageUI.VnMessageUI.{name}") for name in GUI_ONLY_ADDITIONS},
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


@pytest.mark.parametrize("name", sorted(set(ADDITIONS) - GUI_ONLY_ADDITIONS))
def test_additions_for_any_thread_work_from_a_worker(qapp, parent, name):
    widget = VnMessageUI.VnMessageUI(parent)
    method = getattr(widget, name)
    outcome = in_worker(lambda: method(*sample_arguments(ADDITION_STUBS[name])))
    assert "error" not in outcome, outcome


# The host's functions that hand out or change the GUI thread's objects: those
# its stub marks.
HOST_GUI_ONLY = {name for name, function in stub_functions().items() if gui_thread_only(function)}


@pytest.mark.parametrize("name", sorted(HOST_GUI_ONLY))
def test_host_functions_refuse_a_worker_with_the_widgets_rule(qapp, name):
    widget_error = in_worker(lambda: VnMessageUI.VnMessageUI()).get("error")
    arguments = sample_arguments(stub_functions()[name])
    error = in_worker(lambda: getattr(vnhost, name)(*arguments)).get("error")
    assert isinstance(error, RuntimeError), error
    assert str(error) == str(widget_error).replace("VnMessageUI.VnMessageUI:", f"vnhost.{name}:", 1)


# Calls each function from a worker thread in the host program (quit last),
# and prints what each raised.
EVERY_HOST_FUNCTION_FROM_A_WORKER = """\
import json, sys, threading, vnhost
outcomes = {}
def call(name, arguments):
    try:
        getattr(vnhost, name)(*arguments)
        outcomes[name] = None
    except Exception as error:
        outcomes[name] = f"{type(error).__name__}: {error}"
for name, arguments in sorted(CALLS.items(), key=lambda item: item[0] == "quit"):
    thread = threading.Thread(target=call, args=(name, arguments))
    thread.start()
    thread.join(30)
    if thread.is_alive():
        outcomes[name] = "still running after 30 s"
print("OUTCOMES " + json.dumps(outcomes))
vnhost.quit(0)
"""


def test_the_other_host_functions_work_from_a_worker(tmp_path):
    # In the program, where quit() and the settings may be called for real.
    calls = {name: sample_arguments(function) for name, function in stub_functions().items()
             if name not in HOST_GUI_ONLY}
    script = tmp_path / "workers.py"
    script.write_text(f"CALLS = {json.dumps(calls)}\n" + EVERY_HOST_FUNCTION_FROM_A_WORKER)
    result = run_vnhost("--offscreen", script, env={"XDG_CONFIG_HOME": str(tmp_path)}, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    [line] = [line for line in result.stdout.splitlines() if line.startswith("OUTCOMES ")]
    outcomes = json.loads(line[len("OUTCOMES "):])
    assert set(outcomes) == HOST_API - HOST_GUI_ONLY
    # Unmarked and refusing: the stub and the docs would say "any thread" wrongly.
    assert {name: error for name, error in outcomes.items() if error is not None} == {}


# The docs say where each of them may be called, as the stubs mark them.

def called_names(text):
    """The functions a piece of the docs names as calls: `name(…)` or `vnhost.name(…)`."""
    return set(re.findall(r"`(?:vnhost\.)?(\w+)\(", text))


def host_part(cell):
    """A table cell's text from its first vnhost function on."""
    start = cell.find("`vnhost.")
    return cell[start:] if start >= 0 else ""


def guide_thread_columns():
    """The two columns of the guide's Threads table: [any thread, GUI thread only]."""
    text = (ROOT / "docs" / "guide.md").read_text(encoding="utf-8")
    table = re.search(r"^\| From any thread \| In the GUI thread only \|\n\|---\|---\|\n(.*?)\n\n",
                      text, re.S | re.M).group(1)
    rows = [row.split("|")[1:3] for row in table.splitlines()]
    return [[row[column] for row in rows] for column in (0, 1)]


def test_the_guides_thread_table_puts_each_function_where_its_stub_does():
    any_thread, gui_only = guide_thread_columns()
    assert {"host functions": (set().union(*map(called_names, map(host_part, any_thread))),
                               set().union(*map(called_names, map(host_part, gui_only)))),
            "widget additions": (set().union(*map(called_names, any_thread)) & ADDITIONS,
                                 set().union(*map(called_names, gui_only)) & ADDITIONS)} == {
        "host functions": (HOST_API - HOST_GUI_ONLY, HOST_GUI_ONLY),
        "widget additions": (ADDITIONS - GUI_ONLY_ADDITIONS, GUI_ONLY_ADDITIONS)}


def test_troubleshooting_names_the_gui_thread_only_members():
    text = (ROOT / "docs" / "troubleshooting.md").read_text(encoding="utf-8")
    section = re.search(r'^## "… must be called from the GUI thread"\n(.*?)^## ', text, re.S | re.M).group(1)
    [host] = [paragraph for paragraph in section.split("\n\n") if paragraph.startswith("`vnhost.")]
    assert called_names(host.split("say the same")[0]) == HOST_GUI_ONLY
    methods = re.search(r"a method \(([^)]*)\)", section).group(1)
    assert set(re.findall(r"`(\w+)`", methods)) & ADDITIONS == GUI_ONLY_ADDITIONS
    read_anywhere = re.search(r"\(((?:`\w+\(\)`(?:, | and )?)+) (?:is|are) read from any thread\)", section).group(1)
    assert called_names(read_anywhere) == ADDITIONS - GUI_ONLY_ADDITIONS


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
