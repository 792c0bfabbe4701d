"""A recorded override keeps nothing the user let go of: an override the user
replaces or deletes ends at that change, as on PySide2's QWidget, and a
finalizer it runs there (one that deletes the widget by dropping its
Python-owned parent) runs in the user's own code, not inside the next virtual
call, whose C++ caller would go on using the freed widget. The widget's end
with an override recorded lets go of nothing that runs user code either.
Each case runs in a fresh interpreter (a fault there is a crash); freed
memory is filled with a pattern, and under --asan a use after free in our
code is reported there."""
import os
import textwrap

import pytest

from conftest import run_python

PRELUDE = textwrap.dedent("""
    import gc
    import shiboken2
    from PySide2 import QtCore, QtWidgets
    import VnMessageUI
    V = VnMessageUI.VnMessageUI
    app = QtWidgets.QApplication([])
    holder = {"parent": QtWidgets.QWidget()}
    dropped = []

    class DropsTheParent:
        # Its end deletes the parent, and with it the widget.
        def __del__(self):
            dropped.append(True)
            holder.pop("parent", None)

    def send(widget):
        QtCore.QCoreApplication.sendEvent(widget, QtCore.QEvent(QtCore.QEvent.User))

    def fitted(widget):
        # adjustSize asks sizeHint and goes on using the widget afterwards;
        # the second time the override recorded by the first is called.
        widget.adjustSize()
        widget.adjustSize()
        assert widget.size() == QtCore.QSize(31, 17), widget.size()
""")

# Each change drops the last reference to an override whose defaults hold a
# DropsTheParent, after a call recorded it; BASE is the widget class.
CHANGES = {
    "an instance-dict override replaced": """
        w = BASE(holder["parent"])
        w.sizeHint = lambda keep=DropsTheParent(): QtCore.QSize(31, 17)
        fitted(w)
        w.sizeHint = lambda: QtCore.QSize(40, 40)
    """,
    "an instance-dict override deleted": """
        w = BASE(holder["parent"])
        w.sizeHint = lambda keep=DropsTheParent(): QtCore.QSize(31, 17)
        fitted(w)
        del w.sizeHint
    """,
    "a class function replaced": """
        cls = type("Sub", (BASE,), {"sizeHint": lambda self, keep=DropsTheParent(): QtCore.QSize(31, 17)})
        w = cls(holder["parent"])
        fitted(w)
        cls.sizeHint = lambda self: QtCore.QSize(40, 40)
    """,
    "__class__ assigned, then the old class's function deleted": """
        first = type("First", (BASE,), {"sizeHint": lambda self, keep=DropsTheParent(): QtCore.QSize(31, 17)})
        second = type("Second", (BASE,), {"sizeHint": lambda self: QtCore.QSize(40, 40)})
        w = first(holder["parent"])
        fitted(w)
        w.__class__ = second
        del first.sizeHint
    """,
}

AFTER_THE_CHANGE = """
    print("at the change:", dropped, shiboken2.isValid(w))
    try:
        w.adjustSize()
        print("the next call ran")
    except RuntimeError as error:
        print("the next call:", str(error).split("(")[0])
"""


def run_case(code):
    env = {}
    if not os.environ.get("VNUI_SANITIZED"):
        # Freed memory filled with a pattern: a use after free crashes.
        env["MALLOC_PERTURB_"] = "165"
    result = run_python(PRELUDE + code, env=env, timeout=120)
    assert result.returncode == 0, f"exit {result.returncode}\n{result.stdout}\n{result.stderr[-3000:]}"
    assert "Error" not in result.stderr, result.stderr[-3000:]
    return result.stdout.splitlines()


@pytest.mark.parametrize("change", list(CHANGES))
def test_an_override_the_user_drops_ends_at_the_change_as_on_qwidget(change):
    code = textwrap.dedent(CHANGES[change]) + textwrap.dedent(AFTER_THE_CHANGE)
    ours = run_case("BASE = V\n" + code)
    pyside = run_case("BASE = QtWidgets.QWidget\n" + code)
    assert ours == pyside == ["at the change: [True] False", "the next call: Internal C++ object "], (ours, pyside)


# The widget or its Python object ends while an override is recorded on it;
# the override's own end (with its Python object's dict) drops the parent.
ENDS = {
    "the widget deleted": """
        w = V(holder["parent"])
        w.customEvent = lambda event, keep=DropsTheParent(): None
        send(w)
        w.deleteLater()
        QtCore.QCoreApplication.sendPostedEvents(None, QtCore.QEvent.DeferredDelete)
        assert not shiboken2.isValid(w) and not dropped
        del w
    """,
    "the widget deleted by shiboken2.delete": """
        w = V(holder["parent"])
        w.customEvent = lambda event, keep=DropsTheParent(): None
        send(w)
        shiboken2.delete(w)
        assert not shiboken2.isValid(w) and not dropped
        del w
    """,
    "the Python object's end": """
        w = V()
        w.customEvent = lambda event, keep=DropsTheParent(): None
        send(w)
        del w
    """,
    "the collector's clear": """
        w = V()
        w.customEvent = lambda event, keep=DropsTheParent(), me=[w]: None
        send(w)
        del w
    """,
}


@pytest.mark.parametrize("end", list(ENDS))
def test_a_widget_ending_with_a_recorded_override(end):
    lines = run_case(textwrap.dedent(ENDS[end]) + textwrap.dedent("""
        gc.collect()
        print("dropped:", dropped, "parent" in holder)
    """))
    assert lines == ["dropped: [True] False"]
