"""How long the Python object of an event made for one handler call lives,
side by side with PySide2's QWidget: it dies with the call when Python keeps
nothing of it, and it is invalidated when anything still reaches it after
the call, also only through the argument tuple the handler was called with."""
import gc
import weakref

import pytest
import shiboken2
from PySide2.QtCore import Qt
from PySide2.QtTest import QTest

from test_dispatch_events import SIDE_BY_SIDE


class KeepsItsArguments(Exception):
    """A callable that keeps the very tuple it is called with: an exception
    stores its argument tuple as `args` when it is made, and this __init__
    keeps the instance without replacing that tuple."""
    made = []

    def __init__(self, *args):
        KeepsItsArguments.made.append(self)


@SIDE_BY_SIDE
def test_event_nothing_keeps_dies_with_the_call(widgets, base):
    def key_press(self, event):
        self.refs.append(weakref.ref(event))
        self.addresses.append(shiboken2.getCppPointer(event)[0])

    widget = widgets(base, keyPressEvent=key_press)
    widget.refs, widget.addresses = [], []
    for _ in range(3):
        QTest.keyPress(widget, Qt.Key_A)
    assert len(widget.refs) == 3
    assert all(ref() is None for ref in widget.refs)


@SIDE_BY_SIDE
@pytest.mark.parametrize("keep", ["attribute", "list", "closure"])
def test_event_kept_by_the_handler_is_invalidated(widgets, base, keep):
    def key_press(self, event):
        if keep == "attribute":
            self.kept = event
        elif keep == "list":
            self.store.append(event)
        else:
            self.later = lambda: event

    widget = widgets(base, keyPressEvent=key_press)
    widget.store = []
    QTest.keyPress(widget, Qt.Key_A)
    kept = {"attribute": lambda: widget.kept, "list": lambda: widget.store[0],
            "closure": lambda: widget.later()}[keep]()
    assert not shiboken2.isValid(kept)
    with pytest.raises(RuntimeError):
        kept.key()


@SIDE_BY_SIDE
def test_event_reachable_only_through_the_kept_argument_tuple_is_invalidated(widgets, base):
    KeepsItsArguments.made.clear()
    widget = widgets(base)
    # An instance attribute: the runtime hands any callable found there to the call.
    widget.keyPressEvent = KeepsItsArguments
    QTest.keyPress(widget, Qt.Key_A)
    gc.collect()
    assert len(KeepsItsArguments.made) == 1
    (event,) = KeepsItsArguments.made[0].args
    assert not shiboken2.isValid(event)
