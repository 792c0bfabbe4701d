"""Answering the widget's Save dialog from code: scripts, tests and demos.

`VnMessageUI.saveLog()` asks for a file in a modal, non-native QFileDialog
and returns when the dialog is closed. To choose a file from code, answer the
dialog while it is open:

    with answering_file_dialog("/tmp/log.txt"):
        log.saveLog()

The dialog chooses exactly the path asked for, or nothing: the helper shows
the dialog the path's directory, types only the file name into the name field
(whatever has focus: the obvious `dialog.selectFile(path); dialog.accept()`
leaves the name empty once the dialog has focused that field, as Qt does not
overwrite what the user may be typing, and accept() then only enters the
directory), adds no default suffix, and answers the "… already exists. Do you
want to replace it?" question with Yes only for that very file. The path
means the file the system would open for it (a symbolic link in its
directory is followed before a ".."). A path whose directory does not exist,
a directory (also a path ending in "/", "." or ".."), a name the field would
read otherwise, or a dialog that does not close raises `DialogError` naming what the dialog
shows, and the dialog is closed (rejected) with nothing chosen, so a caller
never waits in vain and nothing is saved elsewhere.
"""
import os
from typing import Callable, List, Optional, Tuple, Union

from PySide2 import QtCore, QtWidgets

from _vnmessageui_arguments import refuse, require, require_path, require_seconds, type_name

__all__ = ["DialogError", "answer_file_dialog", "answering_file_dialog"]

Path = Union[str, "os.PathLike[str]"]

# The name field of Qt's own (non-native) file dialog.
_NAME_FIELD = "fileNameEdit"
# The longest wait a QTimer keeps: its interval is an int of milliseconds.
_MOST_SECONDS = (2**31 - 1) / 1000


class DialogError(RuntimeError):
    """A file dialog was not there to answer, or did not close when answered."""


def describe(dialog: QtWidgets.QWidget) -> str:
    """What a dialog shows, for error messages."""
    require("describe", "dialog", dialog, QtWidgets.QWidget, "a QWidget")
    text = f"{type(dialog).__name__} {dialog.windowTitle()!r}"
    if isinstance(dialog, QtWidgets.QFileDialog):
        field = dialog.findChild(QtWidgets.QLineEdit, _NAME_FIELD)
        text += (f" in directory {dialog.directory().absolutePath()!r}"
                 f" with file name {field.text() if field else None!r}"
                 f" (selected: {dialog.selectedFiles()})")
    elif isinstance(dialog, QtWidgets.QMessageBox):
        text += f" asking {dialog.text()!r}"
    return text


def _refuse(dialog: QtWidgets.QFileDialog, why: str) -> DialogError:
    return DialogError(f"{why}: {describe(dialog)}")


def _fill(dialog: QtWidgets.QFileDialog, full: str) -> None:
    """Puts the absolute path `full` into the dialog as a user would: its
    directory, then its name typed into the name field, whatever has focus.
    Raises DialogError, choosing nothing, where the dialog would choose
    another file."""
    field = dialog.findChild(QtWidgets.QLineEdit, _NAME_FIELD)
    if field is None:
        raise _refuse(dialog, f"cannot type {full!r}: the dialog has no file name field (a native dialog?)")
    directory, name = os.path.split(full)
    # The field reads quotes as a list of names and a leading "~" as a home
    # directory.
    if not name or '"' in name or name.startswith("~") or name != name.strip():
        raise _refuse(dialog, f"cannot type {full!r} into the dialog")
    if not os.path.isdir(directory):
        # The dialog would ignore the directory and take the name in the one it shows.
        raise _refuse(dialog, f"cannot choose {full!r}: its directory does not exist")
    if os.path.isdir(full):
        raise _refuse(dialog, f"cannot choose {full!r}: it is a directory")
    dialog.setDirectory(directory)
    if os.path.realpath(dialog.directory().absolutePath()) != os.path.realpath(directory):
        raise _refuse(dialog, f"cannot choose {full!r}: the dialog did not go to its directory")
    field.setText(name)


def _replace_when_asked(dialog: QtWidgets.QFileDialog, full: str) -> QtCore.QTimer:
    """A timer that answers the dialog's "… already exists" question: Yes
    when it asks about `full` itself, No to anything else it asks."""
    name = os.path.basename(full)

    def look() -> None:
        box = QtWidgets.QApplication.activeModalWidget()
        if not isinstance(box, QtWidgets.QMessageBox) or box.parent() is not dialog:
            return
        ours = (box.text().split("\n")[0] == f"{name} already exists."
                and os.path.lexists(full))
        answer = box.button(QtWidgets.QMessageBox.Yes if ours else QtWidgets.QMessageBox.No)
        if answer is not None:
            answer.click()
        else:
            box.reject()

    timer = QtCore.QTimer(dialog, interval=0, timeout=look)
    timer.start()
    return timer


def answer_file_dialog(dialog: QtWidgets.QFileDialog, path: Path) -> None:
    """Chooses exactly `path` in an open non-native QFileDialog and accepts it.

    Returns once the dialog has closed with that file chosen. Otherwise (its
    directory does not exist, the path is a directory, the dialog stays
    open or chose another file) rejects the dialog, so that nothing is
    chosen, and raises DialogError naming what it shows.
    """
    require("answer_file_dialog", "dialog", dialog, QtWidgets.QFileDialog, "a QFileDialog")
    path = require_path("answer_file_dialog", "path", path)
    if not dialog.isVisible():
        raise DialogError(f"{describe(dialog)} is not open")
    # The file the system would open for `path`: its directory resolved as
    # the system resolves it (a symbolic link before a "..", which abspath
    # would drop with the name before it), its last part as given, so that a
    # path ending in a separator, "." or ".." names no file and is refused.
    directory, name = os.path.split(path)
    full = os.path.join(os.path.realpath(directory or os.curdir), name)
    try:
        _fill(dialog, full)
    except DialogError:
        dialog.reject()
        raise
    # accept() asks about an existing file in a nested event loop, where
    # this timer answers. A default suffix would make it choose another file,
    # also when its caller reads the choice afterwards: it is given back only
    # to a dialog that stays open.
    suffix = dialog.defaultSuffix()
    dialog.setDefaultSuffix("")
    replacer = _replace_when_asked(dialog, full)
    try:
        dialog.accept()
    finally:
        replacer.stop()
        replacer.deleteLater()
    if dialog.isVisible():
        dialog.setDefaultSuffix(suffix)
        shown = describe(dialog)
        dialog.reject()
        raise DialogError(f"the file dialog stayed open after choosing {full!r}: {shown}")
    chosen = dialog.selectedFiles()
    if len(chosen) != 1 or os.path.realpath(chosen[0]) != os.path.realpath(full):
        # Closed, but not with this file: make the caller see a cancel.
        dialog.setResult(QtWidgets.QDialog.Rejected)
        raise DialogError(f"the file dialog chose {chosen} instead of {full!r}")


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
        function = "answering_file_dialog"
        if path is not None:
            require_path(function, "path", path)
        if respond is not None and not callable(respond):
            raise refuse(function, "respond", "a callable or None", type_name(respond))
        timeout = require_seconds(function, "timeout", timeout, _MOST_SECONDS)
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
