"""No stale "no override": after events that found no Python override (and
let the wrapper prove that without the interpreter lock), every way of
adding one is seen by the next event, sent from Python or from C++ with the
lock released; taking it away again is seen as well."""
import sys
import textwrap
import threading

import pytest
import shiboken2
from PySide2 import QtCore, QtWidgets

import VnMessageUI
from conftest import BUILD_DIR, run_python

sys.path.insert(0, str(BUILD_DIR / "bench"))
vnbench = pytest.importorskip("vnbench")

V = VnMessageUI.VnMessageUI
EARLIER = 5  # events before the change: enough for the proof to be recorded and used


def send_from_python(widget, count):
    for _ in range(count):
        QtCore.QCoreApplication.sendEvent(widget, QtCore.QEvent(QtCore.QEvent.User))


def send_from_cpp(widget, count):
    # The driver's loop runs with the interpreter lock released, as Qt's does.
    vnbench.send_custom_events(shiboken2.getCppPointer(widget)[0], count)


SENDERS = {"from Python": send_from_python, "from C++ without the lock": send_from_cpp}


def recorder(calls):
    def customEvent(self, event):
        calls.append(self)
    return customEvent


# Each change: (widget, calls) -> an undo, once it has given the widget's
# class (or the widget itself) a customEvent that appends to `calls`.
def on_class(widget, calls):
    type(widget).customEvent = recorder(calls)
    return lambda: delattr(type(widget), "customEvent")


def on_python_base(widget, calls):
    base = type(widget).__mro__[1]
    base.customEvent = recorder(calls)
    return lambda: delattr(base, "customEvent")


def patching(cls):
    def change(widget, calls):
        original = cls.__dict__.get("customEvent")
        cls.customEvent = recorder(calls)

        def undo():
            if original is None:
                delattr(cls, "customEvent")
            else:
                cls.customEvent = original
        return undo
    return change


def on_instance(widget, calls):
    widget.customEvent = lambda event: calls.append(widget)
    return lambda: delattr(widget, "customEvent")


def by_class_assignment(widget, calls):
    before = type(widget)
    widget.__class__ = type("WithOverride", (before,), {"customEvent": recorder(calls)})

    def undo():
        widget.__class__ = before
    return undo


def by_bases_assignment(widget, calls):
    cls = type(widget)
    before = cls.__bases__
    cls.__bases__ = (type("WithOverride", before, {"customEvent": recorder(calls)}),)

    def undo():
        cls.__bases__ = before
    return undo


CHANGES = {
    "override set on the class": on_class,
    "override set on a Python base": on_python_base,
    "override set on VnMessageUI.VnMessageUI": patching(V),
    "override set on PySide2's QWidget": patching(QtWidgets.QWidget),
    "override set on the instance": on_instance,
    "__class__ assigned": by_class_assignment,
    "__bases__ assigned": by_bases_assignment,
}


@pytest.fixture
def widget(qapp):
    base = type("Base", (V,), {})
    return type("Plain", (base,), {})()


@pytest.mark.parametrize("send", SENDERS.values(), ids=SENDERS)
@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES)
def test_an_override_is_found_from_the_first_event_after_it_is_set(widget, change, send):
    calls = []
    send(widget, EARLIER)
    undo = change(widget, calls)
    try:
        send(widget, 1)
        assert calls == [widget]
        send(widget, 2)
        assert len(calls) == 3
    finally:
        undo()
    send(widget, 2)
    assert len(calls) == 3, "the override, taken away, still runs"


@pytest.mark.parametrize("send", SENDERS.values(), ids=SENDERS)
def test_removed_and_added_again_across_many_widgets(qapp, send):
    cls = type("Many", (V,), {})
    widgets = [cls() for _ in range(40)]
    calls = []
    for round_ in range(3):
        for w in widgets:
            send(w, 2)
        assert calls == []
        cls.customEvent = recorder(calls)
        for w in widgets:
            send(w, 1)
        assert calls == widgets, round_
        del cls.customEvent
        calls.clear()


def test_an_instance_attribute_of_another_name_keeps_the_proof_exact(widget):
    # Instance dict changes that add no override: no event reaches Python,
    # and an override added after them still does.
    calls = []
    send_from_cpp(widget, EARLIER)
    for i in range(20):
        widget.counter = i
        send_from_cpp(widget, 2)
    assert calls == []
    on_instance(widget, calls)
    send_from_cpp(widget, 1)
    assert calls == [widget]


def test_an_override_set_in_another_thread_is_found_by_the_gui_thread(widget):
    calls = []
    send_from_cpp(widget, EARLIER)
    done = threading.Event()

    def set_it():
        on_class(widget, calls)
        done.set()

    worker = threading.Thread(target=set_it)
    worker.start()
    assert done.wait(30), "the worker did not set the override"
    worker.join(30)
    send_from_cpp(widget, 1)
    assert calls == [widget]


def test_overrides_toggled_by_another_thread_while_events_arrive(widget):
    # The worker adds and removes the override while the GUI thread sends
    # events with the lock released: every event either runs the override or
    # not, nothing is lost or crashes, and the last state decides at the end.
    calls = []
    stop = threading.Event()
    cls = type(widget)

    def toggle():
        while not stop.is_set():
            cls.customEvent = recorder(calls)
            del cls.customEvent

    worker = threading.Thread(target=toggle)
    worker.start()
    try:
        for _ in range(200):
            send_from_cpp(widget, 50)
    finally:
        stop.set()
        worker.join(30)
    assert not worker.is_alive()
    assert all(w is widget for w in calls)
    calls.clear()
    send_from_cpp(widget, 3)
    assert calls == []
    on_class(widget, calls)
    send_from_cpp(widget, 1)
    assert calls == [widget]


FEATURE_SELECTION = textwrap.dedent('''
    import sys
    sys.path.insert(0, {bench!r})
    from PySide2 import QtCore, QtWidgets
    import shiboken2, vnbench
    app = QtWidgets.QApplication([])
    import VnMessageUI

    calls = []
    class Widget(VnMessageUI.VnMessageUI):
        def custom_event(self, event):
            calls.append(event)

    w = Widget()
    address = shiboken2.getCppPointer(w)[0]
    vnbench.send_custom_events(address, 5)
    assert calls == [], calls
    # From here this module sees PySide2's snake_case names: custom_event
    # is the override of customEvent for the events its code sends.
    from __feature__ import snake_case
    vnbench.send_custom_events(address, 1)
    assert len(calls) == 1, calls
    print("found")
''')


def test_a_feature_selection_is_seen_by_the_next_event():
    # In a process of its own: a selection stays on for the process.
    result = run_python(FEATURE_SELECTION.format(bench=str(BUILD_DIR / "bench")))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "found" in result.stdout


ENDED_IN_ANOTHER_THREAD = textwrap.dedent('''
    import threading
    from PySide2 import QtWidgets
    import shiboken2, vnbench
    app = QtWidgets.QApplication([])
    import VnMessageUI

    holder = [type("Dropped", (VnMessageUI.VnMessageUI,), {})()]
    address = shiboken2.getCppPointer(holder[0])[0]
    inherited = vnbench.size_hints(address, 1)[1]
    assert vnbench.size_hints(address, 5)[1] == 5 * inherited
    answers = []

    def drop_and_call():
        holder.clear()
        answers.append(vnbench.size_hints(address, 3)[1])

    worker = threading.Thread(target=drop_and_call)
    worker.start()
    worker.join(30)
    assert not worker.is_alive()
    assert answers == [3 * inherited], answers
    print("inherited")
''')


def test_calls_after_the_python_object_ended_in_another_thread():
    # A Python object dropped in a worker ends there, while its widget is
    # deleted later on the GUI thread: calls in between find no Python object
    # and must not read the ended one. With the system allocator, so that the
    # sanitizer run sees the ended object's memory as freed.
    result = run_python(ENDED_IN_ANOTHER_THREAD, extra_path=[BUILD_DIR / "bench"],
                        env={"PYTHONMALLOC": "malloc"})
    assert result.returncode == 0, result.stdout + result.stderr
    assert "inherited" in result.stdout
