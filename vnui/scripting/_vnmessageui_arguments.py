"""The argument checks of the Python helpers (vnmessageui_logging,
vnmessageui_dialogs): a wrong argument is refused at the call, in the words
vnhost's and the native helpers' functions use,
"<function>(): <name> must be <what>, not <given>"."""
import operator
import os
from typing import Any, Tuple, Type, Union


def type_name(value: object) -> str:
    """A value's type as messages name it: `int`, `PySide2.QtWidgets.QWidget`."""
    kind = type(value)
    return kind.__qualname__ if kind.__module__ == "builtins" else f"{kind.__module__}.{kind.__qualname__}"


def refuse(function: str, name: str, what: str, shown: str, error: Type[Exception] = TypeError) -> Exception:
    """The exception for argument `name` of `function` that is not `what`."""
    return error(f"{function}(): {name} must be {what}, not {shown}")


def require(function: str, name: str, value: Any, kinds: Union[type, Tuple[type, ...]], what: str) -> None:
    """TypeError unless `value` is an instance of `kinds`."""
    if not isinstance(value, kinds):
        raise refuse(function, name, what, type_name(value))


def require_int(function: str, name: str, value: Any) -> int:
    """An integer argument: anything with __index__, as Python's own int parameters take."""
    if not hasattr(type(value), "__index__"):
        raise refuse(function, name, "an int", type_name(value))
    return operator.index(value)


def require_path(function: str, name: str, value: Any) -> str:
    """A path given as a str or an os.PathLike of str (what the file dialog can show), as a str."""
    if not isinstance(value, (str, os.PathLike)):
        raise refuse(function, name, "a str or os.PathLike", type_name(value))
    path = os.fspath(value)
    if not isinstance(path, str):
        raise refuse(function, name, "a str or os.PathLike of str", f"a path of {type_name(path)}")
    if "\0" in path:
        raise refuse(function, name, "a path without NUL characters", str.__repr__(path), ValueError)
    return path


def require_seconds(function: str, name: str, value: Any, most: float) -> float:
    """A duration in seconds: a real number above 0 and at most `most`."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise refuse(function, name, "a number of seconds", type_name(value))
    # The plain number, never a subclass's own repr.
    shown = float.__repr__(value) if isinstance(value, float) else int.__repr__(value)
    if not value > 0:  # NaN too
        raise refuse(function, name, "a number of seconds above 0", shown, ValueError)
    if value > most:
        raise refuse(function, name, f"at most {most} seconds", shown, OverflowError)
    return float(value)
