"""Wrong arguments of the helpers (vnmessageui_logging, vnmessageui_dialogs)
and of vnhost: refused at the call, before anything is done, in one wording
that names the function, the argument and, for a sequence, the index; and
odd text (lone surrogates, NUL) logged visibly rather than refused."""
import inspect
import logging
import pathlib
import re
import threading

import pytest
from PySide2 import QtCore, QtWidgets

import VnMessageUI
import vnhost
import vnmessageui_dialogs as dialogs
import vnmessageui_logging as vnlog
import vnprobe

from conftest import delete_cpp, join_all

# "<function>(): <name> must be <what>, not <given>", <name>[<index>] for an item.
WORDING = re.compile(r"^(\w+)\(\): (\w+)(\[\d+\])? must be .+, not .+$")


class DeletesTheWidget:
    """A level whose conversion deletes the widget it is logged into."""

    def __init__(self, widget):
        self.widget = widget

    def __index__(self):
        delete_cpp(self.widget)
        return 1


def cases(widget, dialog):
    """(call, exception type, message) for every function that takes arguments."""
    action = QtWidgets.QAction("one")
    return [
        # vnmessageui_logging
        (lambda: vnlog.log(widget, 1, None), TypeError, "log(): text must be a str, not NoneType"),
        (lambda: vnlog.log(widget, 1, b"bytes"), TypeError, "log(): text must be a str, not bytes"),
        (lambda: vnlog.log(widget, "warning", "t"), TypeError, "log(): level must be an int, not str"),
        (lambda: vnlog.log(widget, 1.0, "t"), TypeError, "log(): level must be an int, not float"),
        (lambda: vnlog.log(widget, -1, "t"), ValueError, "log(): level must be in 0..2147483647, not -1"),
        (lambda: vnlog.log(widget, 2**40, "t"), OverflowError,
         "log(): level must be in 0..2147483647, not 1099511627776"),
        (lambda: vnlog.log(widget, 1, "t", None), TypeError, "log(): source must be a str, not NoneType"),
        (lambda: vnlog.log(QtWidgets.QWidget(), 1, "t"), TypeError,
         "log(): widget must be a VnMessageUI.VnMessageUI, not PySide2.QtWidgets.QWidget"),
        (lambda: vnlog.save_log_to(None, "x"), TypeError,
         "save_log_to(): widget must be a VnMessageUI.VnMessageUI, not NoneType"),
        (lambda: vnlog.save_log_to(widget, None), TypeError,
         "save_log_to(): path must be a str, bytes or os.PathLike, not NoneType"),
        (lambda: vnlog.save_log_to(widget, "/tmp/a\0b"), ValueError,
         r"save_log_to(): path must be a path without NUL characters, not '/tmp/a\x00b'"),
        (lambda: vnlog.save_log_to(widget, "/tmp/\ud800"), ValueError,
         r"save_log_to(): path must be text the file system's encoding can write, not '/tmp/\ud800'"),
        (lambda: vnlog.level_for("WARNING"), TypeError, "level_for(): levelno must be an int, not str"),
        (lambda: vnlog.WidgetHandler(None), TypeError,
         "WidgetHandler(): widget must be a VnMessageUI.VnMessageUI, not NoneType"),
        (lambda: vnlog.WidgetHandler(widget, level="LOUD"), ValueError,
         "WidgetHandler(): level must be a level name of logging, not 'LOUD'"),
        (lambda: vnlog.WidgetHandler(widget, level=[10]), TypeError,
         "WidgetHandler(): level must be an int, not list"),
        (lambda: vnlog.WidgetHandler(widget, source=b"x"), TypeError,
         "WidgetHandler(): source must be a str or None, not bytes"),
        # vnmessageui_dialogs
        (lambda: dialogs.describe("dialog"), TypeError, "describe(): dialog must be a QWidget, not str"),
        (lambda: dialogs.answer_file_dialog(None, "/tmp/x"), TypeError,
         "answer_file_dialog(): dialog must be a QFileDialog, not NoneType"),
        (lambda: dialogs.answer_file_dialog(dialog, b"/tmp/x"), TypeError,
         "answer_file_dialog(): path must be a str or os.PathLike, not bytes"),
        (lambda: dialogs.answer_file_dialog(dialog, "/tmp/a\0b"), ValueError,
         r"answer_file_dialog(): path must be a path without NUL characters, not '/tmp/a\x00b'"),
        (lambda: dialogs.answering_file_dialog(5), TypeError,
         "answering_file_dialog(): path must be a str or os.PathLike, not int"),
        (lambda: dialogs.answering_file_dialog(respond="reject"), TypeError,
         "answering_file_dialog(): respond must be a callable or None, not str"),
        (lambda: dialogs.answering_file_dialog(timeout="30"), TypeError,
         "answering_file_dialog(): timeout must be a number of seconds, not str"),
        (lambda: dialogs.answering_file_dialog(timeout=float("nan")), ValueError,
         "answering_file_dialog(): timeout must be a number of seconds above 0, not nan"),
        (lambda: dialogs.answering_file_dialog(timeout=0), ValueError,
         "answering_file_dialog(): timeout must be a number of seconds above 0, not 0"),
        (lambda: dialogs.answering_file_dialog(timeout=1e300), OverflowError,
         "answering_file_dialog(): timeout must be at most 2147483.647 seconds, not 1e+300"),
        # vnhost
        (lambda: vnhost.log(1, b"bytes"), TypeError, "log(): text must be a str, not bytes"),
        (lambda: vnhost.log("warning", "t"), TypeError, "log(): level must be an int, not str"),
        (lambda: vnhost.log(2**40, "t"), OverflowError, "log(): level must be in 0..2147483647, not 1099511627776"),
        (lambda: vnhost.log(1, "t", source=3), TypeError, "log(): source must be a str, not int"),
        (lambda: vnhost.set_actions([None]), TypeError, "set_actions(): actions[0] must be a QAction, not NoneType"),
        (lambda: vnhost.set_actions((action, QtCore.QObject())), TypeError,
         "set_actions(): actions[1] must be a QAction, not PySide2.QtCore.QObject"),
        (lambda: vnhost.set_actions(5), TypeError, "set_actions(): actions must be a sequence of QAction, not int"),
        (lambda: vnhost.set_actions("ab"), TypeError,
         "set_actions(): actions must be a sequence of QAction, not str"),
        (lambda: vnhost.set_settings([("a", 1)]), TypeError,
         "set_settings(): settings must be a dict of str keys, not list"),
        (lambda: vnhost.set_values({"a": 1}), TypeError, "set_values(): values must be a sequence, not dict"),
        (lambda: vnhost.quit("0"), TypeError, "quit(): status must be an int, not str"),
        (lambda: vnhost.quit(256), ValueError, "quit(): status must be in 0..255, not 256"),
        (lambda: vnhost.quit(2**40), OverflowError, "quit(): status must be in 0..255, not 1099511627776"),
    ]


@pytest.fixture
def widget(qapp, parent):
    return VnMessageUI.VnMessageUI(parent)


@pytest.fixture
def dialog(qapp, parent):
    return QtWidgets.QFileDialog(parent)


def test_every_wrong_argument_is_refused_at_the_call_naming_function_and_argument(widget, dialog):
    vnhost.set_actions([])
    before = (vnprobe.history_of(widget), vnhost.history(), vnhost.actions())
    for call, kind, message in cases(widget, dialog):
        with pytest.raises(kind) as raised:
            call()
        assert type(raised.value) is kind and str(raised.value) == message, message
        assert WORDING.match(message), message
    # Nothing was logged, set or quit on the way.
    assert (vnprobe.history_of(widget), vnhost.history(), vnhost.actions()) == before


def test_the_table_covers_every_function_that_takes_arguments(widget, dialog):
    named = {(m.group(1)) for _, _, text in cases(widget, dialog) for m in [WORDING.match(text)]}
    taking = {name for module in (vnlog, dialogs, vnhost) for name, value in vars(module).items()
              if not name.startswith("_") and callable(value) and not isinstance(value, type(logging))
              and not (isinstance(value, type) and issubclass(value, BaseException))
              and getattr(value, "__module__", module.__name__) in (module.__name__, "_vnmessageui_logging")
              and inspect.signature(value).parameters}
    assert taking - named == set()


def test_a_conversion_that_deletes_the_widget_gets_the_deleted_error(widget):
    with pytest.raises(RuntimeError, match="already deleted"):
        vnlog.log(widget, DeletesTheWidget(widget), "t")


def test_a_handler_refuses_a_deleted_widget_when_made(widget):
    delete_cpp(widget)
    with pytest.raises(RuntimeError, match=r"^Internal C\+\+ object \(VnMessageUI.VnMessageUI\) already deleted\.$"):
        vnlog.WidgetHandler(widget)


# Text as given, and the entry the log shows for it: a lone surrogate as its
# escape, a surrogate pair given as two code points as two escapes, NUL kept
# in the text and written \x00 in the source, where it would end the name.
ODD_TEXT = [
    ("a\udc80b", "script", "[info] script: a\\udc80b"),
    ("\ud83d\ude00", "script", "[info] script: \\ud83d\\ude00"),
    ("nul\0inside", "script", "[info] script: nul\0inside"),
    ("t", "src\udcff", "[info] src\\udcff: t"),
    ("t", "a\0b", "[info] a\\x00b: t"),
]


@pytest.mark.parametrize("text, source, entry", ODD_TEXT, ids=range(len(ODD_TEXT)))
def test_odd_text_is_logged_visibly_by_both_log_functions(widget, text, source, entry):
    vnlog.log(widget, 1, text, source)
    assert vnprobe.history_of(widget)[-1] == entry
    if "\0" not in entry:
        assert widget._theLog.toPlainText().splitlines()[-1] == entry
    vnhost.log(1, text, source)
    assert vnhost.history()[-1] == entry


def test_odd_text_from_another_thread_arrives_escaped(widget):
    failures = []

    def worker():
        try:
            vnlog.log(widget, 2, "x\udc80y", source="worker")
        except BaseException as error:  # reported below
            failures.append(repr(error))

    thread = threading.Thread(target=worker)
    thread.start()
    join_all([thread])
    deadline = QtCore.QDeadlineTimer(10000)
    while not vnprobe.history_of(widget) and not deadline.hasExpired():
        QtCore.QCoreApplication.processEvents(QtCore.QEventLoop.AllEvents, 50)
    assert failures == []
    assert vnprobe.history_of(widget) == ["[warning] worker: x\\udc80y"]


def test_a_handler_logs_a_record_with_a_lone_surrogate(widget, capsys):
    logger = logging.getLogger("odd.text")
    logger.propagate = False
    handler = vnlog.WidgetHandler(widget, level="INFO")
    logger.addHandler(handler)
    try:
        logger.warning("file %s", pathlib.PurePath("caf\udce9"))
    finally:
        logger.removeHandler(handler)
    assert vnprobe.history_of(widget) == ["[warning] odd.text: file caf\\udce9"]
    assert "Logging error" not in capsys.readouterr().err
