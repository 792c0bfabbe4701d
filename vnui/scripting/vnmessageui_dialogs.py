"""Answering the widget's Save dialog from code: scripts, tests and demos.

`VnMessageUI.saveLog()` asks for a file in a modal, non-native QFileDialog
and returns when the dialog is closed. To choose a file from code, answer the
dialog while it is open:

    with answering_file_dialog("/tmp/log.txt"):
        log.saveLog()

The answer does not depend on which widget has focus: the obvious
`dialog.selectFile(path); dialog.accept()` leaves the file name empty once the
dialog has given focus to its name field (Qt does not overwrite what the user
may be typing), and accept() then only enters the directory, leaving the
dialog open. When the file exists, the "Do you want to replace it?" question
is answered Yes. When the dialog does not close, it is closed (rejected) and
`DialogError` names what it showed, so a caller never waits in vain.
"""
import os
from typing import Callable, List, Optional, Tuple, Union

from PySide2 import QtCore, QtWidgets

__all__ = ["DialogError", "answer_file_dialog", "answering_file_dialog"]

Path = Union[str, "os.PathLike[str]"]

# The name field of Qt's own (non-native) file dialog.
_NAME_FIELD = "fileNameEdit"


class DialogError(RuntimeError):
    """A file dialog was not there to answer, or did not close when answered."""


def describe(dialog: QtWidgets.QWidget) -> str:
    """What a dialog shows, for error messages."""
    text = f"{type(dialog).__name__} {dialog.windowTitle()!r}"
    if isinstance(dialog, QtWidgets.QFileDialog):
        field = dialog.findChild(QtWidgets.QLineEdit, _NAME_FIELD)
        text += (f" in directory {dialog.directory().absolutePath()!r}"
                 f" with file name {field.text() if field else None!r}"
                 f" (selected: {dialog.selectedFiles()})")
    elif isinstance(dialog, QtWidgets.QMessageBox):
        text += f" asking {dialog.text()!r}"
    return text


def _fill(dialog: QtWidgets.QFileDialog, path: Path) -> None:
    """Puts `path` into the dialog as a user would type it: its directory,
    then its name into the name field, whatever has focus."""
    field = dialog.findChild(QtWidgets.QLineEdit, _NAME_FIELD)
    if field is None:
        raise DialogError(f"{describe(dialog)} has no file name field (a native dialog?)")
    full = os.path.abspath(os.fspath(path))
    name = os.path.basename(full)
    if not name or '"' in name:
        # The field reads quotes as a list of names.
        raise DialogError(f"cannot type {full!r} into {describe(dialog)}")
    dialog.setDirectory(os.path.dirname(full))
    field.setText(name)


def _replace_when_asked(dialog: QtWidgets.QFileDialog) -> QtCore.QTimer:
    """A timer that answers Yes to the dialog's "… already exists" question."""
    def look() -> None:
        box = QtWidgets.QApplication.activeModalWidget()
        if isinstance(box, QtWidgets.QMessageBox) and box.parent() is dialog:
            box.button(QtWidgets.QMessageBox.Yes).click()

    timer = QtCore.QTimer(dialog, interval=0, timeout=look)
    timer.start()
    return timer


def answer_file_dialog(dialog: QtWidgets.QFileDialog, path: Path) -> None:
    """Chooses `path` in an open non-native QFileDialog and accepts it.

    Returns once the dialog has closed. If it stays open (the path is a
    directory, say), rejects it and raises DialogError naming what it shows.
    """
    if not dialog.isVisible():
        raise DialogError(f"{describe(dialog)} is not open")
    try:
        _fill(dialog, path)
    except DialogError:
        dialog.reject()
        raise
    # accept() asks about an existing file in a nested event loop, where
    # this timer answers.
    replacer = _replace_when_asked(dialog)
    try:
        dialog.accept()
    finally:
        replacer.stop()
        replacer.deleteLater()
    if dialog.isVisible():
        shown = describe(dialog)
        dialog.reject()
        raise DialogError(f"the file dialog stayed open after choosing {os.fspath(path)!r}: {shown}")


class answering_file_dialog:
    """Answers the next file dialog opened inside the `with` block.

    `path`: the file to choose; None cancels the dialog. `respond`, if given,
    is called with the dialog instead of the standard answer (and must close
    it somehow). A dialog still open `timeout` seconds after it appeared is
    rejected. On leaving the block, DialogError is raised if no dialog was
    opened or it was not answered as asked. `seen` lists (class name, title)
    of the dialogs answered.
    """

    def __init__(self, path: Optional[Path] = None, *,
                 respond: Optional[Callable[[QtWidgets.QFileDialog], object]] = None,
                 timeout: float = 30.0) -> None:
        self.path = path
        self.respond = respond
        self.timeout = timeout
        self.seen: List[Tuple[str, str]] = []
        self.error: Optional[Exception] = None
        self._dialog: Optional[QtWidgets.QFileDialog] = None
        self._poll = QtCore.QTimer(interval=5, timeout=self._look)
        self._watchdog = QtCore.QTimer(singleShot=True, interval=int(timeout * 1000),
                                       timeout=self._expire)

    def __enter__(self) -> "answering_file_dialog":
        self._poll.start()
        return self

    def __exit__(self, exc_type: object, exc: object, tb: object) -> None:
        self._poll.stop()
        self._watchdog.stop()
        self._dialog = None
        if exc_type is None:
            if self.error is not None:
                raise self.error
            if not self.seen:
                raise DialogError("no file dialog was opened")

    def _look(self) -> None:
        dialog = QtWidgets.QApplication.activeModalWidget()
        if not isinstance(dialog, QtWidgets.QFileDialog) or not dialog.isVisible():
            return
        self._poll.stop()
        self.seen.append((type(dialog).__name__, dialog.windowTitle()))
        self._dialog = dialog
        self._watchdog.start()
        try:
            if self.respond is not None:
                self.respond(dialog)
            elif self.path is None:
                dialog.reject()
            else:
                answer_file_dialog(dialog, self.path)
        except Exception as error:  # raised on leaving the block
            self.error = error
            if self._dialog_open():
                dialog.reject()
        if not self._dialog_open():
            self._watchdog.stop()

    def _dialog_open(self) -> bool:
        try:
            return self._dialog is not None and self._dialog.isVisible()
        except RuntimeError:  # deleted with its parent
            return False

    def _expire(self) -> None:
        dialog = self._dialog
        if dialog is not None and self._dialog_open():
            self.error = DialogError(
                f"the file dialog was still open after {self.timeout} s: {describe(dialog)}")
            dialog.reject()
