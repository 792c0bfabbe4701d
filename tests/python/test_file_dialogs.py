"""Answering a file dialog from code (vnmessageui_dialogs), on the widget's
Save dialog and on PySide2's own QFileDialog.getSaveFileName alike: the answer
does not depend on focus, replaces an existing file when asked, and a dialog
that does not close fails the caller with what it shows, never a wait."""
import os

import pytest
from PySide2 import QtCore, QtWidgets

from conftest import WIDGET_ORIGINS

import vnprobe
from vnmessageui_dialogs import DialogError, answer_file_dialog, answering_file_dialog


@pytest.fixture(params=["python-made", "host-made"])
def log(request, qapp):
    w = WIDGET_ORIGINS[request.param]()
    vnprobe.log_to(w, 1, "entry one")
    yield w
    if request.param == "host-made":
        vnprobe.delete_widget(w)


def save_with_widget(log):
    saved = []
    log.logSaved.connect(saved.append)

    def save(path):
        log.saveLog()
        return saved[0] if saved else None
    return save


def save_with_pyside2(_log):
    def save(path):
        name, _filter = QtWidgets.QFileDialog.getSaveFileName(
            None, "Save log", options=QtWidgets.QFileDialog.DontUseNativeDialog)
        if name:  # PySide2's dialog only chooses; write like the widget does
            with open(name, "w", encoding="utf-8") as out:
                out.write("[info] probe: entry one\n")
        return name or None
    return save


SAVERS = [save_with_widget, save_with_pyside2]


def focus_name_field(dialog):
    """What a shown dialog does by itself sooner or later, made certain: its
    window active and the file name field focused."""
    field = dialog.findChild(QtWidgets.QLineEdit, "fileNameEdit")
    QtWidgets.QApplication.setActiveWindow(dialog)
    field.setFocus()
    assert field.hasFocus()
    return field


def old_answer(dialog, path):
    dialog.selectFile(str(path))
    dialog.accept()


@pytest.mark.parametrize("saver", SAVERS, ids=["saveLog", "getSaveFileName"])
def test_focused_name_field_defeats_select_file_but_not_the_answer(log, tmp_path, saver):
    save = saver(log)
    target = tmp_path / "saved.txt"
    seen = {}

    def old_way_then_answer(dialog):
        field = focus_name_field(dialog)
        old_answer(dialog, target)
        # Qt kept the (empty) name the user might be typing and entered the
        # directory instead of choosing the file.
        seen["old way"] = (dialog.isVisible(), field.text(), dialog.selectedFiles())
        answer_file_dialog(dialog, target)

    with answering_file_dialog(respond=old_way_then_answer):
        chosen = save(target)

    assert seen["old way"] == (True, "", [str(tmp_path)])
    assert chosen == str(target)
    assert target.read_text(encoding="utf-8") == "[info] probe: entry one\n"


@pytest.mark.parametrize("saver", SAVERS, ids=["saveLog", "getSaveFileName"])
def test_an_existing_file_is_replaced(log, tmp_path, saver):
    save = saver(log)
    target = tmp_path / "saved.txt"
    target.write_text("old\n")
    with answering_file_dialog(target) as answer:
        chosen = save(target)
    assert answer.seen and answer.error is None
    assert chosen == str(target)
    assert target.read_text(encoding="utf-8") == "[info] probe: entry one\n"


def test_cancelling_saves_nothing(log, tmp_path):
    with answering_file_dialog(None) as answer:
        assert save_with_widget(log)(None) is None
    assert answer.seen == [("QFileDialog", "Save log")]
    assert os.listdir(tmp_path) == []


def choose_directory(dialog, directory):
    (directory / "logs").mkdir()
    answer_file_dialog(dialog, directory / "logs")


def choose_in_missing_directory(dialog, directory):
    # The dialog shows a directory with a file of the name asked for.
    (directory / "logs").mkdir()
    (directory / "logs" / "notes.txt").write_text("keep\n")
    dialog.setDirectory(str(directory / "logs"))
    answer_file_dialog(dialog, directory / "missing" / "notes.txt")


@pytest.mark.parametrize("case, respond, message", [
    # Once saved <dir>.txt beside the directory.
    ("a directory", choose_directory, "cannot choose"),
    # Once typed the name into the directory the dialog showed and replaced the file there.
    ("a missing directory", choose_in_missing_directory, "cannot choose"),
    ("a name with quotes", lambda dialog, directory: answer_file_dialog(dialog, directory / 'a"b.txt'),
     "cannot type"),
    # Once saved the file "logs" for "logs/", and "missing" for "missing/.".
    ("a path ending in a separator", lambda dialog, directory: answer_file_dialog(dialog, f"{directory}/logs/"),
     "cannot type"),
    ("a path ending in '.'", lambda dialog, directory: answer_file_dialog(dialog, f"{directory}/logs/."),
     "cannot choose"),
    ("a path ending in '..'", lambda dialog, directory: answer_file_dialog(dialog, f"{directory}/logs/.."),
     "cannot choose"),
    ("no answer at all", lambda dialog, directory: None, "the file dialog was still open after 0.2 s"),
])
def test_a_dialog_that_stays_open_fails_with_what_it_shows(log, tmp_path, case, respond, message):
    with pytest.raises(DialogError) as raised:
        with answering_file_dialog(respond=lambda dialog: respond(dialog, tmp_path), timeout=0.2):
            save_with_widget(log)(None)  # returns: the dialog was closed for us
    assert str(raised.value).startswith(message), raised.value
    assert "QFileDialog 'Save log' in directory" in str(raised.value)
    assert [name for name in os.listdir(tmp_path) if name != "logs"] == []
    if (tmp_path / "logs").exists():
        assert os.listdir(tmp_path / "logs") in ([], ["notes.txt"])
        assert not os.listdir(tmp_path / "logs") or (tmp_path / "logs" / "notes.txt").read_text() == "keep\n"


@pytest.mark.parametrize("saver", SAVERS, ids=["saveLog", "getSaveFileName"])
@pytest.mark.parametrize("name", ["log", "log.d", "LOG.TXT.old"])
def test_the_path_asked_for_is_chosen_without_a_default_suffix(log, tmp_path, saver, name):
    save = saver(log)
    target = tmp_path / name
    with answering_file_dialog(target):
        chosen = save(target)
    assert chosen == str(target)
    assert os.listdir(tmp_path) == [name]


def test_a_path_through_a_link_and_dotdot_is_the_file_the_system_names(log, tmp_path):
    # "link/../x.txt" is deep/x.txt for the system (the link goes first);
    # taken as text it would have been x.txt beside the link.
    (tmp_path / "deep" / "sub").mkdir(parents=True)
    (tmp_path / "link").symlink_to(tmp_path / "deep" / "sub")
    given = f"{tmp_path}/link/../x.txt"
    with answering_file_dialog(given):
        chosen = save_with_widget(log)(given)
    assert chosen == str(tmp_path / "deep" / "x.txt")
    assert sorted(os.listdir(tmp_path)) == ["deep", "link"]
    assert sorted(os.listdir(tmp_path / "deep")) == ["sub", "x.txt"]


def test_a_fifo_is_chosen_as_itself_and_the_widget_refuses_it(log, tmp_path):
    # Once the dialog chose <fifo>.txt; /dev/full gave /dev/full.txt.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    failed = []
    log.logSaveFailed.connect(lambda path, reason: failed.append((path, reason)))
    with answering_file_dialog(fifo):
        log.saveLog()
    assert failed == [(str(fifo), "not a regular file")]
    assert os.listdir(tmp_path) == ["pipe"]


def test_a_dialog_that_chose_another_file_reads_as_cancelled(log, tmp_path):
    """The check after accepting: a dialog that closed with another file
    leaves its caller with a cancel, and nothing is saved."""
    target = tmp_path / "asked.txt"
    saved = []
    log.logSaved.connect(saved.append)

    def choose_elsewhere(dialog):
        # Typed into the name field, not selectFile(), which a focused field
        # ignores; focused here, so the case is the same on every machine.
        field = focus_name_field(dialog)
        dialog.fileSelected.connect(lambda _name: field.setText("other.txt"))
        answer_file_dialog(dialog, target)

    with pytest.raises(DialogError, match="the file dialog chose .*other.txt.* instead of"):
        with answering_file_dialog(respond=choose_elsewhere):
            log.saveLog()
    assert saved == [] and os.listdir(tmp_path) == []


def test_no_dialog_at_all_fails_at_once(qapp):
    with pytest.raises(DialogError, match="no file dialog was opened"):
        with answering_file_dialog("/tmp/never.txt"):
            pass


@pytest.mark.parametrize("asked_about, exists, answer", [
    ("mine.txt", True, "Yes"),
    ("other.txt", True, "No"),  # another file: never replaced
    ("mine.txt", False, "No"),  # not there (any more): not the question we answer
])
def test_replace_is_answered_yes_only_for_the_file_asked_for(qapp, tmp_path, asked_about, exists, answer):
    from vnmessageui_dialogs import _replace_when_asked
    mine = tmp_path / "mine.txt"
    if exists:
        mine.write_text("old\n")
    dialog = QtWidgets.QFileDialog()
    box = QtWidgets.QMessageBox(QtWidgets.QMessageBox.Question, "Save log",
                                f"{asked_about} already exists.\nDo you want to replace it?",
                                QtWidgets.QMessageBox.Yes | QtWidgets.QMessageBox.No, dialog)
    replacer = _replace_when_asked(dialog, str(mine))
    # Unanswered, the box closes by itself and the test fails below, never waits on.
    QtCore.QTimer(box, singleShot=True, interval=5000, timeout=box.reject).start()
    try:
        result = box.exec_()
    finally:
        replacer.stop()
    assert result == getattr(QtWidgets.QMessageBox, answer)
    dialog.deleteLater()
