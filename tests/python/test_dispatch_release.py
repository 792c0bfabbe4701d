"""A recorded override lets go of what it held (on the next call after a
change, or when the widget ends) without running user code inside the
dispatch: a finalizer that deletes the widget, by dropping its Python-owned
parent, runs once the call is over, and nothing touches the freed widget.
Each case runs in a fresh interpreter (a fault there is a crash); under
--asan a use after free is reported there."""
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

    def settled(widget):
        gc.collect()
        for _ in range(3):
            pass
        assert dropped, "the finalizer never ran"
        assert not shiboken2.isValid(widget), "the widget outlived its parent"
        print("ok")
""")

# Each case: the record takes the last reference to a callable whose
# defaults hold a DropsTheParent, then lets go of it.
CASES = {
    "an instance-dict override replaced": """
        w = V(holder["parent"])
        w.customEvent = lambda event, keep=DropsTheParent(): None
        send(w)
        w.customEvent = lambda event: None
        send(w)
        settled(w)
    """,
    "a class function replaced": """
        cls = type("Sub", (V,), {})
        cls.customEvent = lambda self, event, keep=DropsTheParent(): None
        w = cls(holder["parent"])
        send(w)
        cls.customEvent = lambda self, event: None
        send(w)
        settled(w)
    """,
    "__class__ assigned": """
        first = type("First", (V,), {"customEvent": lambda self, event, keep=DropsTheParent(): None})
        second = type("Second", (V,), {})
        w = first(holder["parent"])
        send(w)
        w.__class__ = second
        del first.customEvent
        send(w)
        settled(w)
    """,
    "the widget deleted": """
        w = V(holder["parent"])
        w.customEvent = lambda event, keep=DropsTheParent(): None
        send(w)
        w.customEvent = lambda event: None
        w.deleteLater()
        QtCore.QCoreApplication.sendPostedEvents(None, QtCore.QEvent.DeferredDelete)
        settled(w)
    """,
    "the Python object's end": """
        w = V()
        w.customEvent = lambda event, keep=DropsTheParent(): None
        send(w)
        w.customEvent = lambda event: None
        gone = w
        del w
        holder["parent"].setObjectName("still there")
        del gone
        gc.collect()
        assert dropped, "the finalizer never ran"
        assert "parent" not in holder
        print("ok")
    """,
    "the collector's clear": """
        w = V()
        w.customEvent = lambda event, keep=DropsTheParent(), me=[w]: None
        send(w)
        w.customEvent = (lambda me: lambda event: me)([w])
        del w
        gc.collect()
        for _ in range(3):
            pass
        assert dropped, "the finalizer never ran"
        assert "parent" not in holder
        print("ok")
    """,
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_recorded_override_lets_go_after_the_call(case):
    env = {}
    if not os.environ.get("VNUI_SANITIZED"):
        # Freed memory filled with a pattern: a use after free crashes.
        env["MALLOC_PERTURB_"] = "165"
    result = run_python(PRELUDE + textwrap.dedent(CASES[case]), env=env, timeout=120)
    assert result.returncode == 0 and result.stdout.strip().endswith("ok"), (
        f"{case}: exit {result.returncode}\n{result.stdout}\n{result.stderr[-3000:]}")
    assert "Error" not in result.stderr, result.stderr[-3000:]
