"""Logging into a VnMessageUI from Python: levelled entries into any widget of
the class (host-made or made in Python), from any thread; saving a widget's
log to a path without the Save dialog; and a `logging.Handler` that routes
Python's standard `logging` into a widget.

    import logging, vnmessageui_logging
    vnmessageui_logging.log(widget, vnmessageui_logging.WARNING, "disk almost full")
    logging.getLogger().addHandler(vnmessageui_logging.WidgetHandler(widget))
    vnmessageui_logging.save_log_to(widget, "/tmp/log.txt")

An entry goes through the widget's own message sink (`vnutil::VnMessage`):
it is shown with its level and source, recorded in the widget's history and
announced by `messageLogged`, exactly as the host's own entries are. From
another thread it is handed to the GUI thread and added there, in the order
each thread logged. Needs neither the host application nor its vnhost module.
"""
import logging
import threading

import VnMessageUI
from _vnmessageui_arguments import refuse, require, require_int, type_name
from _vnmessageui_logging import log, save_log_to

__all__ = ["DEBUG", "INFO", "WARNING", "ERROR", "log", "save_log_to", "level_for", "WidgetHandler"]

# The widget's levels; any other value >= 0 is shown as its number.
DEBUG, INFO, WARNING, ERROR = 0, 1, 2, 3


def level_for(levelno: int) -> int:
    """The widget's level for a `logging` level: CRITICAL and ERROR give ERROR,
    WARNING gives WARNING, INFO gives INFO, DEBUG and below give DEBUG (levels
    of one's own fall into the band below them)."""
    levelno = require_int("level_for", "levelno", levelno)
    if levelno >= logging.ERROR:
        return ERROR
    if levelno >= logging.WARNING:
        return WARNING
    if levelno >= logging.INFO:
        return INFO
    return DEBUG


class WidgetHandler(logging.Handler):
    """A `logging.Handler` that logs each record into a VnMessageUI, with its
    level mapped by `level_for()` and the logger's name as the entry's source
    (or `source`, when given). The text is the handler's formatted record (by
    default the message, and the traceback of `exc_info`). Works from any
    thread, as `log()` does.

    A record logged while this handler is adding one to the widget on the
    same thread (a slot of `messageLogged` that logs, say) is left out: it
    would loop. A failure (the widget was deleted, say) goes to
    `handleError()`, as with every handler.

    Its arguments are checked here, as `log()` checks its own: a widget
    that is no VnMessageUI, a level that is neither an int nor a level
    name of `logging`, or a source that is neither a str nor None is
    refused; a widget that is gone raises RuntimeError ("… already
    deleted").
    """

    def __init__(self, widget: object, level: "int | str" = logging.NOTSET, source: "str | None" = None) -> None:
        function = "WidgetHandler"
        require(function, "widget", widget, VnMessageUI.VnMessageUI, "a VnMessageUI.VnMessageUI")
        # The class's own member, which raises the runtime's "already
        # deleted" error from any thread for a widget that is gone.
        VnMessageUI.VnMessageUI.maximumEntries(widget)
        if isinstance(level, str):
            if level not in logging.getLevelNamesMapping():
                raise refuse(function, "level", "a level name of logging", str.__repr__(level), ValueError)
        else:
            level = require_int(function, "level", level)
        if source is not None and not isinstance(source, str):
            raise refuse(function, "source", "a str or None", type_name(source))
        super().__init__(level)
        self.widget = widget
        self.source = source
        self._emitting = threading.local()

    def emit(self, record: logging.LogRecord) -> None:
        if getattr(self._emitting, "active", False):
            return
        self._emitting.active = True
        try:
            log(self.widget, level_for(record.levelno), self.format(record),
                self.source if self.source is not None else record.name)
        except RecursionError:
            raise
        except Exception:
            self.handleError(record)
        finally:
            self._emitting.active = False
