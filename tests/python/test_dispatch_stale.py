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


# No stale override either: after events that ran a Python override (which
# lets the wrapper call it again without looking it up while nothing it was
# found from changed), every way of changing which override answers is seen
# by the next event. Each change: (widget, log) -> what the next events log.
def tagged(log, tag):
    def customEvent(self, event):
        log.append(tag)
    return customEvent


def replaced_on_the_class(widget, log):
    type(widget).customEvent = tagged(log, "replacement")
    return "replacement"


def deleted_from_the_class(widget, log):
    del type(widget).customEvent
    return "base"  # the Python base's own override answers now


def deleted_from_class_and_base(widget, log):
    cls = type(widget)
    del cls.customEvent
    del cls.__mro__[1].customEvent
    return None


def shadowed_on_the_instance(widget, log):
    widget.customEvent = lambda event: log.append("instance")
    return "instance"


def replaced_on_the_instance(widget, log):
    widget.customEvent = lambda event: log.append("instance")
    QtCore.QCoreApplication.sendEvent(widget, QtCore.QEvent(QtCore.QEvent.User))
    QtCore.QCoreApplication.sendEvent(widget, QtCore.QEvent(QtCore.QEvent.User))
    widget.customEvent = lambda event: log.append("second instance")
    return "second instance"


def class_assigned(widget, log):
    widget.__class__ = type("Other", (V,), {"customEvent": tagged(log, "other class")})
    return "other class"


def class_assigned_to_one_without(widget, log):
    widget.__class__ = type("Without", (V,), {})
    return None


def bases_assigned(widget, log):
    cls = type(widget)
    del cls.customEvent
    cls.__bases__ = (type("OtherBase", (V,), {"customEvent": tagged(log, "other base")}),)
    return "other base"


def made_a_property(widget, log):
    # What the property gives is no method bound to the widget: the
    # runtime's look-up finds no override there.
    type(widget).customEvent = property(lambda self: lambda event: log.append("property"))
    return None


OVERRIDE_CHANGES = {
    "replaced on the class": replaced_on_the_class,
    "deleted from the class": deleted_from_the_class,
    "deleted from the class and its base": deleted_from_class_and_base,
    "shadowed on the instance": shadowed_on_the_instance,
    "replaced on the instance": replaced_on_the_instance,
    "__class__ assigned": class_assigned,
    "__class__ assigned to a class without one": class_assigned_to_one_without,
    "__bases__ assigned": bases_assigned,
    "made a property": made_a_property,
}


@pytest.mark.parametrize("send", SENDERS.values(), ids=SENDERS)
@pytest.mark.parametrize("change", OVERRIDE_CHANGES.values(), ids=OVERRIDE_CHANGES)
def test_a_changed_override_is_seen_from_the_first_event_after_the_change(qapp, change, send):
    log = []
    base = type("Base", (V,), {"customEvent": tagged(log, "base")})
    widget = type("Overriding", (base,), {"customEvent": tagged(log, "class")})()
    send(widget, EARLIER)
    assert log == ["class"] * EARLIER
    expected = change(widget, log)
    del log[:]
    send(widget, 3)
    assert log == ([expected] * 3 if expected else [])


def test_an_override_replaced_in_another_thread_is_seen_by_the_gui_thread(qapp):
    log = []
    widget = type("Overriding", (V,), {"customEvent": tagged(log, "first")})()
    send_from_cpp(widget, EARLIER)
    worker = threading.Thread(target=replaced_on_the_class, args=(widget, log))
    worker.start()
    worker.join(30)
    assert not worker.is_alive(), "the worker did not replace the override"
    del log[:]
    send_from_cpp(widget, 2)
    assert log == ["replacement"] * 2


@pytest.mark.parametrize("widget_ends", [True, False], ids=["the widget ends", "the next event"])
def test_a_recorded_override_lets_its_function_go(qapp, widget_ends):
    # The record holds the function it found until the widget ends, or
    # until an event finds the class changed.
    import gc
    import weakref
    log = []
    cls = type("Overriding", (V,), {"customEvent": tagged(log, "class")})
    widget = cls()
    send_from_cpp(widget, EARLIER)
    function = weakref.ref(cls.__dict__["customEvent"])
    del cls.customEvent
    if widget_ends:
        del widget
    else:
        send_from_cpp(widget, 1)
    gc.collect()
    assert function() is None, "the recorded override outlived what it was found from"
    assert log == ["class"] * EARLIER


# The same for a virtual Qt calls on its own, with no event dispatch in
# between that could look the class up again first: sizeHint, from C++.
def hint(width, height):
    def sizeHint(self):
        return QtCore.QSize(width, height)
    return sizeHint


def hint_bases_assigned(widget):
    cls = type(widget)
    del cls.sizeHint
    cls.__bases__ = (type("OtherBase", (V,), {"sizeHint": hint(7, 7)}),)


SIZE_HINT_CHANGES = {
    "replaced on the class": (lambda widget: setattr(type(widget), "sizeHint", hint(3, 4)), 7),
    "deleted from the class": (lambda widget: delattr(type(widget), "sizeHint"), 2),
    "shadowed on the instance": (lambda widget: setattr(widget, "sizeHint", lambda: QtCore.QSize(5, 5)), 10),
    "__class__ assigned": (lambda widget: setattr(widget, "__class__",
                                                  type("Other", (V,), {"sizeHint": hint(6, 6)})), 12),
    "__bases__ assigned": (hint_bases_assigned, 14),
    "set on the base after the class's was deleted": (
        lambda widget: (delattr(type(widget), "sizeHint"), setattr(type(widget).__mro__[1], "sizeHint", hint(8, 8))),
        16),
}


@pytest.mark.parametrize("change, expected", SIZE_HINT_CHANGES.values(), ids=SIZE_HINT_CHANGES)
def test_a_changed_size_hint_is_seen_from_the_next_call(qapp, change, expected):
    base = type("Base", (V,), {"sizeHint": hint(1, 1)})
    widget = type("Hinting", (base,), {"sizeHint": hint(2, 3)})()
    widget.note = "an instance dict from the start: a change to it is one of its contents"
    address = shiboken2.getCppPointer(widget)[0]
    assert vnbench.size_hints(address, EARLIER)[1] == 5 * EARLIER
    change(widget)
    # An attribute read through the class gives it a new version tag at once,
    # so that only the tag, not the flag that a class has none, tells the change.
    getattr(widget, "sizeHint")
    assert vnbench.size_hints(address, 2)[1] == 2 * expected


FEATURE_SELECTION_AFTER_AN_OVERRIDE = textwrap.dedent('''
    import sys
    sys.path.insert(0, {bench!r})
    from PySide2 import QtCore, QtWidgets
    import shiboken2, vnbench
    app = QtWidgets.QApplication([])
    import VnMessageUI

    class Widget(VnMessageUI.VnMessageUI):
        def sizeHint(self):
            return QtCore.QSize(2, 3)

        def size_hint(self):
            return QtCore.QSize(9, 9)

    w = Widget()
    address = shiboken2.getCppPointer(w)[0]
    print(vnbench.size_hints(address, 5)[1])
    # From here this module sees snake_case names: size_hint is the override.
    from __feature__ import snake_case
    print(vnbench.size_hints(address, 1)[1])
''')


def test_a_feature_selection_after_an_override_ran_is_seen_by_the_next_call():
    result = run_python(FEATURE_SELECTION_AFTER_AN_OVERRIDE.format(bench=str(BUILD_DIR / "bench")))
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.split() == ["25", "18"]


# A recorded override is called on the Python object its record rests on,
# without asking the wrapper map again: whatever changes the map's entry for
# the widget must have let the record go first.
PYTHON_OBJECT_ENDS = textwrap.dedent('''
    import threading
    from PySide2 import QtCore, QtWidgets
    import shiboken2, vnbench
    app = QtWidgets.QApplication([])
    import VnMessageUI

    def sizeHint(self):
        return QtCore.QSize(2, 3)

    Hinting = type("Hinting", (VnMessageUI.VnMessageUI,), {"sizeHint": sizeHint})
    holder = [Hinting()]
    address = shiboken2.getCppPointer(holder[0])[0]
    assert vnbench.size_hints(address, 5)[1] == 25
    inherited = VnMessageUI.VnMessageUI.sizeHint(holder[0])
    inherited = inherited.width() + inherited.height()
    answers = []

    def drop_and_call():
        # The Python object ends here; the widget lives until the GUI thread
        # deletes it. The map has no entry for it in between.
        holder.clear()
        # Objects of the same class without a widget, most likely in the
        # ended object's memory: a record still resting there would take
        # one of them for the widget's Python object.
        decoys = [Hinting.__new__(Hinting) for _ in range(20)]
        answers.append(vnbench.size_hints(address, 3)[1])
        del decoys

    worker = threading.Thread(target=drop_and_call)
    worker.start()
    worker.join(30)
    assert not worker.is_alive()
    assert answers == [3 * inherited], (answers, inherited)
    print("inherited")
''')


@pytest.mark.parametrize("allocator", ["pymalloc", "malloc"])
def test_a_recorded_override_ends_with_its_python_object(allocator):
    # With Python's own allocator the ended object's memory still reads as
    # the object it was; with the system's the sanitizer run sees it freed.
    result = run_python(PYTHON_OBJECT_ENDS, extra_path=[BUILD_DIR / "bench"], env={"PYTHONMALLOC": allocator})
    assert result.returncode == 0, result.stdout + result.stderr
    assert "inherited" in result.stdout



# A Python object the host's side made for a widget (shiboken2.wrapInstance
# after the widget's own Python object ended) is no ground for a record: its
# end would not let the record go, and the record would then rest on freed
# memory or on whatever object comes to live there.
HOST_MADE_OBJECT = textwrap.dedent('''
    import threading
    from PySide2 import QtCore, QtWidgets
    import shiboken2, vnbench
    app = QtWidgets.QApplication([])
    import VnMessageUI
    V = VnMessageUI.VnMessageUI

    def sizeHint(self):
        return QtCore.QSize(2, 3)

    Hinting = type("Hinting", (V,), {"sizeHint": sizeHint})
    holder = [Hinting()]
    address = shiboken2.getCppPointer(holder[0])[0]
    assert vnbench.size_hints(address, 5)[1] == 25
    inherited = V.sizeHint(holder[0])
    inherited = inherited.width() + inherited.height()

    # Off the GUI thread the Python object ends and the widget lives on.
    worker = threading.Thread(target=holder.clear)
    worker.start()
    worker.join(30)
    assert not worker.is_alive(), "the worker did not end in 30 s"

    host_made = shiboken2.wrapInstance(address, V)
    assert vnbench.size_hints(address, 3)[1] == 3 * inherited
    del host_made
    # Objects of the class the host-made one had, without a widget, most
    # likely in its memory: each reads as it did.
    decoys = [V.__new__(V) for _ in range(20)]
    overriding = shiboken2.wrapInstance(address, Hinting)
    answers = [vnbench.size_hints(address, 3)[1], overriding.sizeHint().width()]
    del decoys
    assert answers == [15, 2], (answers, inherited)
    print("overridden")
''')


def test_a_host_made_python_object_is_no_ground_for_a_record():
    result = run_python(HOST_MADE_OBJECT, extra_path=[BUILD_DIR / "bench"])
    assert result.returncode == 0, result.stdout + result.stderr
    assert "overridden" in result.stdout


WIDGET_DELETED = textwrap.dedent('''
    import gc, weakref
    from PySide2 import QtCore, QtWidgets
    import shiboken2, vnbench, vnprobe
    app = QtWidgets.QApplication([])
    import VnMessageUI
    V = VnMessageUI.VnMessageUI

    def hint(width, height):
        def sizeHint(self):
            return QtCore.QSize(width, height)
        return sizeHint

    cls = type("Hinting", (V,), {{"sizeHint": hint(2, 3)}})
    widget = cls()
    address = shiboken2.getCppPointer(widget)[0]
    assert vnbench.size_hints(address, 5)[1] == 25
    function = weakref.ref(cls.__dict__["sizeHint"])
    {delete}
    assert QtWidgets.QApplication.instance() is app, "the deletion took the application with it"
    assert not shiboken2.isValid(widget)
    del cls.sizeHint
    gc.collect()
    assert function() is None, "the record outlived its widget"
    print("released")
''')

DELETIONS = {
    "deleted from C++": "vnprobe.delete_widget(widget)",
    "shiboken2.delete": "shiboken2.delete(widget)",
}


@pytest.mark.parametrize("delete", DELETIONS.values(), ids=DELETIONS)
def test_a_recorded_override_ends_with_its_widget(delete):
    # The widget's end lets the record go, with the references it holds. In
    # a process of its own: shiboken2.delete can take the application with it
    # (its own fault).
    result = run_python(WIDGET_DELETED.format(delete=delete), extra_path=[BUILD_DIR / "bench"])
    if "took the application" in result.stderr:
        pytest.skip("shiboken2.delete destroyed the QApplication instead (its own fault)")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "released" in result.stdout
