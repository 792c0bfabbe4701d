# Type stubs for the vnhost module: the host application's scripting API
# (built into the vnhost program and importable on its own). A function for the
# GUI thread only says "GUI thread only" in its docstring, as the module's does.
from typing import Any, Mapping, Sequence

from PySide2 import QtWidgets

from VnMessageUI import VnMessageUI

def messages() -> VnMessageUI:
    """The host's message log (host-made; the same object each call). RuntimeError once a script deleted it.
    GUI thread only (RuntimeError from another)."""
def log(level: int, text: str, source: str = "script") -> None:
    """Logs a message to the host's log, from any thread. Levels: 0 debug, 1 info, 2 warning, 3 error."""
def history() -> list[str]:
    """The entries of the host's log, oldest first: at most its maximumEntries (10,000 by default). From any thread."""
def settings() -> dict[str, Any]:
    """The host's persisted settings ($XDG_CONFIG_HOME/vnui/vnhost.json), exactly as they were stored."""
def set_settings(settings: Mapping[str, Any]) -> None:
    """Replaces the settings: str keys; str, int, float, bool, bytes, None and lists/dicts of those.
    A value that cannot be stored raises TypeError and changes nothing."""
def actions() -> list[QtWidgets.QAction]:
    """The extra actions of the log's context menu. GUI thread only (RuntimeError from another)."""
def set_actions(actions: Sequence[QtWidgets.QAction]) -> None:
    """Replaces the extra actions of the log's context menu. GUI thread only (RuntimeError from another)."""
def values() -> list[Any]:
    """The host's scratch list of values."""
def set_values(values: Sequence[Any]) -> None:
    """Replaces the host's scratch list of values."""
def main_window() -> QtWidgets.QMainWindow:
    """The host's main window. GUI thread only (RuntimeError from another)."""
def quit(status: int = 0) -> None:
    """Ends the application with status (0 to 255: else ValueError, OverflowError beyond a C int) once the running
    script returns."""
