# Type stubs for the vnhost module: the host application's scripting API
# (built into the vnhost program and importable on its own).
from typing import Any, Literal, Mapping, Sequence

from PySide2 import QtCore, QtGui, QtWidgets

from VnMessageUI import VnMessageUI

_Kind = Literal["actions", "variants", "strings", "map"]
_Via = Literal["VnMessageUI", "PySide2"]

# The host application.
def messages() -> VnMessageUI:
    """The host's message log (host-made; the same object each call)."""
def log(level: int, text: str, source: str = "script") -> None:
    """Logs a message to the host's log. Levels: 0 debug, 1 info, 2 warning, 3 error."""
def history() -> list[str]:
    """The entries of the host's log, oldest first."""
def settings() -> dict[str, Any]:
    """The host's persisted settings."""
def set_settings(settings: Mapping[str, Any]) -> None:
    """Replaces the settings; a value that cannot be stored raises TypeError and changes nothing."""
def actions() -> list[QtWidgets.QAction]:
    """The extra actions of the log's context menu."""
def set_actions(actions: Sequence[QtWidgets.QAction]) -> None:
    """Replaces the extra actions of the log's context menu."""
def values() -> list[Any]:
    """The host's scratch list of values."""
def set_values(values: Sequence[Any]) -> None:
    """Replaces the host's scratch list of values."""
def main_window() -> QtWidgets.QMainWindow:
    """The host's main window."""
def quit(status: int = 0) -> None:
    """Ends the application with status once the running script returns."""

# Host-made widgets: identity, C++ deletion, conversion through base pointers.
def make_widget(
    parent: QtWidgets.QWidget | None = None,
    handed_as: Literal["VnMessageUI", "QObject", "QPaintDevice"] = "VnMessageUI",
) -> VnMessageUI: ...
def hand_again(widget: VnMessageUI, /) -> VnMessageUI: ...
def delete_widget(widget: VnMessageUI, /) -> None: ...
def as_qobject(widget: VnMessageUI, /) -> QtCore.QObject: ...
def as_paint_device(widget: VnMessageUI, /) -> QtGui.QPaintDevice: ...
def address(widget: VnMessageUI | None, /) -> int: ...
def paint_device_address(widget: VnMessageUI, /) -> int: ...
def cpp_type_name(widget: VnMessageUI, /) -> str: ...
def is_convertible(obj: object, /) -> bool: ...
def converter_for_name(name: str, /) -> Literal["VnMessageUI", "other"] | None: ...

# Qt containers passed through VnMessageUI's (or PySide2's) converters.
def to_cpp(
    kind: _Kind, value: Any, *, into: Any = None, via: _Via = "VnMessageUI", null_key: bool = False
) -> list[Any] | dict[str, Any]: ...
def cpp_size(
    kind: _Kind, value: Any, *, into: Any = None, via: _Via = "VnMessageUI", null_key: bool = False
) -> int: ...
def cpp_details(
    kind: _Kind, value: Any, *, into: Any = None, via: _Via = "VnMessageUI", null_key: bool = False
) -> list[Any]: ...
def can_convert(kind: _Kind, value: Any, *, via: _Via = "VnMessageUI") -> bool: ...
def from_cpp(
    kind: _Kind,
    size: int,
    *,
    fill: Any = None,
    unconvertible_at: int = -1,
    new_action_parent: QtCore.QObject | None = None,
    via: _Via = "VnMessageUI",
) -> list[Any] | dict[str, Any]: ...

# Probes: what the host received, seen from C++.
def watch(widget: VnMessageUI, /) -> None: ...
def take_records() -> list[dict[str, Any]]: ...
def point_address(point: QtCore.QPoint, /) -> int: ...
def log_to(widget: VnMessageUI, level: int, text: str, /) -> None: ...
def clear_log_holding_lock(widget: VnMessageUI, /) -> None: ...

# Test support: the interpreter lock around construction, PySide2's own widgets.
def arm_construction_barrier(parent: QtCore.QObject, timeout: float = 5.0, /) -> None: ...
def release_construction_barrier() -> bool: ...
def construction_barrier_released() -> bool | None: ...
def make_plain_widget(
    parent: QtWidgets.QWidget | None = None,
    handed_as: Literal["QWidget", "QObject", "QPaintDevice"] = "QWidget",
) -> QtWidgets.QWidget | QtCore.QObject | QtGui.QPaintDevice: ...
def delete_qobject(obj: QtCore.QObject, /) -> None: ...
def delete_through(widget: VnMessageUI, base: Literal["QObject", "QPaintDevice", "VnMessage"], /) -> None: ...
