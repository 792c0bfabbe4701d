"""What a save writes: the text the log's view shows (entries with their own
spacing, text a script put into the view), the recorded entries when the
widget has no view, and nothing at all for a view that was emptied; both from
saveLog() and from the context menu's "Save log…", for Python-made and
host-made widgets."""
import pytest
from PySide2 import QtCore, QtWidgets

import VnMessageUI
import vnprobe
from vnmessageui_dialogs import answering_file_dialog

ORIGINS = {
    "python-made": lambda: VnMessageUI.VnMessageUI(),
    "host-made": lambda: vnprobe.make_widget(),
}


def append_to_view(log):
    log._theLog.append("entry one")


def spaced_entry(log):
    vnprobe.log_to(log, 2, "  indented\tand   spaced")


def empty_view(log):
    log._theLog.clear()


def replace_view(log):
    mine = QtWidgets.QTextEdit()
    mine.setPlainText("my own view")
    log._theLog = mine


def no_view(log):
    log._theLog = None


# What the test does after one logged entry, and the file a save writes.
CASES = {
    "text appended to the view": (append_to_view, "[info] probe: logged\nentry one\n"),
    "entry with its own spacing": (spaced_entry, "[info] probe: logged\n[warning] probe:   indented\tand   spaced\n"),
    "view emptied": (empty_view, ""),
    "view replaced": (replace_view, "my own view\n"),
    "no view: the recorded entries": (no_view, "[info] probe: logged\n"),
}


def save_with_method(log):
    log.saveLog()


def save_from_menu(log):
    log.customMenu(QtCore.QPoint(5, 5))
    menu = QtWidgets.QApplication.activePopupWidget()
    [action] = [a for a in menu.actions() if a.text() == "Save log…"]
    menu.close()
    action.trigger()


@pytest.mark.parametrize("origin", sorted(ORIGINS))
@pytest.mark.parametrize("case", sorted(CASES))
@pytest.mark.parametrize("save", [save_with_method, save_from_menu], ids=["saveLog", "menu"])
def test_save_writes_what_the_view_shows(qapp, tmp_path, origin, case, save):
    change, expected = CASES[case]
    log = ORIGINS[origin]()
    try:
        vnprobe.log_to(log, 1, "logged")
        change(log)
        saved = []
        log.logSaved.connect(saved.append)
        path = tmp_path / "log.txt"
        with answering_file_dialog(path):
            save(log)
        assert saved == [str(path)]
        assert path.read_text(encoding="utf-8") == expected
    finally:
        if origin == "host-made":
            vnprobe.delete_widget(log)
