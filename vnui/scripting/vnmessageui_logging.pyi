# Type stubs for vnmessageui_logging: levelled entries into any VnMessageUI
# from any thread, saving a widget's log to a path, and a logging.Handler.
import logging
import os

from VnMessageUI import VnMessageUI

DEBUG: int
INFO: int
WARNING: int
ERROR: int

def log(widget: VnMessageUI, level: int, text: str, source: str = "script") -> None:
    """Logs a message into the widget, from any thread. Levels: 0 debug, 1 info, 2 warning, 3 error."""
def save_log_to(widget: VnMessageUI, path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> None:
    """Saves the widget's log to path without the dialog (GUI thread only). OSError with the reason on failure."""
def level_for(levelno: int) -> int:
    """The widget's level for a logging level (CRITICAL/ERROR 3, WARNING 2, INFO 1, else 0)."""

class WidgetHandler(logging.Handler):
    """A logging.Handler logging each record into the widget, levels mapped by level_for()."""
    widget: VnMessageUI
    source: str | None
    def __init__(self, widget: VnMessageUI, level: int | str = logging.NOTSET, source: str | None = None) -> None: ...
    def emit(self, record: logging.LogRecord) -> None: ...
