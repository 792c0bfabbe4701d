"""The Python object of an event made for one handler call, when nothing but
the call held it, stands for the next event of its class instead of a new
object: valid, registered for the new C++ event, as a new object would be.
Anything that still reaches it after the call (a reference, a closure, a weak
reference, its dict, a child, kept references, Python's ownership) gets what
such an event got before: it is invalidated, or dies with the call, and the
next call has an object of its own."""
import itertools
import sys
import textwrap
import threading
import time
import weakref

import pytest
import shiboken2
from PySide2 import QtCore
from PySide2.QtCore import QEvent

import VnMessageUI
import vnprobe
from conftest import BUILD_DIR, join_all, run_python

PROBE_EVENT = QEvent.Type(QEvent.User + 11)


class Handler(VnMessageUI.VnMessageUI):
    """customEvent calls self.steps[i](self, event) for the i-th probe event."""

    def customEvent(self, event):
        if event.type() == PROBE_EVENT:
            step = self.steps[self.calls]
            self.calls += 1
            step(self, event)


@pytest.fixture
def handler(qapp):
    widget = Handler()
    widget.calls = 0
    yield widget
    widget.deleteLater()


def refs_of_event_type():
    return sys.getrefcount(QEvent)


def refs_per_event_object():
    before = refs_of_event_type()
    made = QEvent(QEvent.User)
    held = refs_of_event_type() - before
    del made
    return held


def test_an_event_nothing_held_stands_for_the_next_event(handler):
    seen = []

    def record(widget, event):
        seen.append((id(event), shiboken2.getCppPointer(event)[0], shiboken2.isValid(event),
                     shiboken2.ownedByPython(event), any(w is event for w in shiboken2.getAllValidWrappers())))

    store = []
    handler.steps = [lambda w, e: store.append(e)] + [record] * 3
    # A stored event: none of this class is kept after it.
    vnprobe.send_event(handler)
    store.clear()
    unheld = refs_of_event_type()
    addresses = [vnprobe.send_event(handler) for _ in range(3)]

    assert len({object_id for object_id, *_ in seen}) == 1, "one object for the three events"
    assert [address for _, address, *_ in seen] == addresses
    assert all(valid and not owned and registered for _, _, valid, owned, registered in seen)
    # Between the calls it stands for nothing and is found by nobody.
    assert refs_of_event_type() == unheld + refs_per_event_object()
    assert not [w for w in shiboken2.getAllValidWrappers() if type(w) is QEvent]


class Referred:
    pass


def raise_after_keeping_nothing(widget, event):
    raise ValueError("handler fails")


def event_in_last_traceback():
    tb = sys.last_traceback
    while tb.tb_next:
        tb = tb.tb_next
    return tb.tb_frame.f_locals["event"]


def keep_child(widget, event):
    widget.child = QtCore.QPoint(1, 2)
    vnprobe.set_parent(event, widget.child)


def keep_referred(widget, event):
    referred = Referred()
    widget.referred = weakref.ref(referred)
    vnprobe.keep_reference(event, referred)


# what the first call does with its event -> (what holds after it, what holds
# during the second call: both today's behaviour); the probe deletes the
# C++ event unless Python owns it.
CASES = {
    "list": (lambda w, e: w.store.append(e),
             lambda w: not shiboken2.isValid(w.store[0]),
             lambda w, e: e is not w.store[0] and not shiboken2.isValid(w.store[0])),
    "closure": (lambda w, e: setattr(w, "later", lambda: e),
                lambda w: not shiboken2.isValid(w.later()),
                lambda w, e: e is not w.later() and not shiboken2.isValid(w.later())),
    "raised": (raise_after_keeping_nothing,
               lambda w: not shiboken2.isValid(event_in_last_traceback()),
               lambda w, e: e is not event_in_last_traceback()),
    "weak reference": (lambda w, e: setattr(w, "ref", weakref.ref(e)),
                       lambda w: w.ref() is None,
                       lambda w, e: w.ref() is None),
    "attribute": (lambda w, e: setattr(e, "mark", 1),
                  lambda w: True,
                  lambda w, e: not hasattr(e, "mark")),
    "dict": (lambda w, e: setattr(w, "kept_dict", e.__dict__),
             lambda w: True,
             lambda w, e: e.__dict__ is not w.kept_dict),
    "child": (keep_child,
              lambda w: not shiboken2.isValid(w.child),
              lambda w, e: not shiboken2.isValid(w.child)),
    "kept reference": (keep_referred,
                       lambda w: w.referred() is None,
                       lambda w, e: w.referred() is None),
    "ownership": (lambda w, e: vnprobe.take_ownership(e),
                  lambda w: True,
                  lambda w, e: not shiboken2.ownedByPython(e) and shiboken2.isValid(e)),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_an_event_anything_still_reaches_is_not_reused(handler, case):
    first, after_first, during_second = CASES[case]
    second = []
    handler.store = []
    handler.steps = [first, lambda w, e: second.append(during_second(w, e))]
    vnprobe.send_event(handler, case == "ownership")
    assert after_first(handler)
    vnprobe.send_event(handler)
    assert second == [True]


def test_a_nested_event_gets_an_object_of_its_own(handler):
    outer, nested = [], []

    def outer_step(widget, event):
        vnprobe.send_event(widget)
        outer.append((event.type(), shiboken2.isValid(event), any(event is e for e in nested)))

    # The first event leaves its object for the outer one.
    handler.steps = [lambda w, e: None, outer_step, lambda w, e: nested.append(e), lambda w, e: None]
    vnprobe.send_event(handler)
    vnprobe.send_event(handler)
    assert outer == [(PROBE_EVENT, True, False)]
    # The nested one, stored, was invalidated when its call ended.
    assert not shiboken2.isValid(nested[0])
    vnprobe.send_event(handler)


class Checking(VnMessageUI.VnMessageUI):
    """Checks that its event stands for the same C++ event all through the
    call while other threads' calls run in between; keeps every 7th."""

    def customEvent(self, event):
        if event.type() != PROBE_EVENT:
            return
        address = shiboken2.getCppPointer(event)[0]
        time.sleep(0)  # lets the other thread's call run here
        if not shiboken2.isValid(event) or shiboken2.getCppPointer(event)[0] != address:
            self.problems.append(address)
        if next(self.counter) % 7 == 0:
            self.stored.append(event)


def test_each_call_s_object_is_its_own_while_another_thread_delivers_events(qapp):
    widget = Checking()
    widget.problems, widget.stored, widget.counter = [], [], itertools.count()
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        def deliver():
            for _ in range(1500):
                vnprobe.send_event(widget)

        workers = [threading.Thread(target=deliver, name=f"deliver-{i}") for i in range(2)]
        for worker in workers:
            worker.start()
        deliver()
        join_all(workers)
    finally:
        sys.setswitchinterval(interval)
    assert widget.problems == []
    assert len(widget.stored) == len({id(event) for event in widget.stored}) > 100
    assert not any(shiboken2.isValid(event) for event in widget.stored)
    widget.deleteLater()


FINALIZATION = """
import atexit, sys
import shiboken2
from PySide2 import QtCore, QtWidgets

def late():
    # Runs after the module's own exit handler (registered later, run earlier):
    # the kept object is gone, and none is kept from then on.
    released = kept_refs - sys.getrefcount(QtCore.QEvent)
    valid = []
    widget.steps = [lambda w, e: valid.append(shiboken2.isValid(e))] * 2
    widget.calls = 0
    vnprobe.send_event(widget)
    vnprobe.send_event(widget)
    print("late", released, kept_refs - sys.getrefcount(QtCore.QEvent), valid)

atexit.register(late)
import VnMessageUI, vnprobe

class Handler(VnMessageUI.VnMessageUI):
    def customEvent(self, event):
        if event.type() == QtCore.QEvent.User + 11:
            self.calls += 1
            self.steps[self.calls - 1](self, event)

app = QtWidgets.QApplication([])
widget = Handler()
widget.steps = [lambda w, e: None] * 3
widget.calls = 0
for _ in range(3):
    vnprobe.send_event(widget)
kept_refs = sys.getrefcount(QtCore.QEvent)
print("kept")
"""


def test_the_kept_event_is_released_when_python_ends_and_later_calls_still_work():
    result = run_python(textwrap.dedent(FINALIZATION), env={"PYTHONMALLOC": "debug"}, timeout=60)
    assert result.returncode == 0, result.stderr
    per_object = str(refs_per_event_object())
    assert result.stdout.split() == ["kept", "late", per_object, per_object, "[True,", "True]"]


KEPT_BETWEEN_CALLS = """
import sys
import shiboken2
from PySide2 import QtCore, QtWidgets
import VnMessageUI, vnprobe

class Handler(VnMessageUI.VnMessageUI):
    def customEvent(self, event):
        if event.type() == QtCore.QEvent.User + 11 and self.store is not None:
            self.store.append(event)

app = QtWidgets.QApplication([])
widget = Handler()
widget.store = []
vnprobe.send_event(widget)
stored_valid = shiboken2.isValid(widget.store[0])
widget.store = None
before = sys.getrefcount(QtCore.QEvent)
for _ in range(3):
    vnprobe.send_event(widget)
print(sys.getrefcount(QtCore.QEvent) - before, stored_valid)
"""


def test_reuse_is_off_when_the_runtime_s_object_layout_is_not_the_one_checked():
    # This build of the module sees the runtime answer otherwise than its
    # reading of the object data at import: it makes every object anew.
    variant_dir = BUILD_DIR / "tests" / "layout-mismatch-python"
    assert any(variant_dir.glob("VnMessageUI*.so"))
    outputs = {}
    for name, extra_path in {"module": [], "variant": [variant_dir]}.items():
        result = run_python(KEPT_BETWEEN_CALLS, extra_path=extra_path, timeout=60)
        assert result.returncode == 0 and "Traceback" not in result.stderr, result.stderr
        outputs[name] = result.stdout.split()
    assert outputs == {"module": [str(refs_per_event_object()), "False"], "variant": ["0", "False"]}
