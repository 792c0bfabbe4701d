"""Leak soaks: many create/destroy cycles of every kind of VnMessageUI, many
override dispatches whose event objects are invalidated, many container round
trips. After a warm-up, the process's resident memory stays flat and the live
widgets and Python objects come back to their count before the soak.

A twentieth of the work by default; all of it with VNUI_SOAK=full
(./run test --soak). Under the sanitizers, whose allocator holds freed memory
back for a while, the resident memory is not compared."""
import array
import gc
import os
import sys

import pytest
import shiboken2
from PySide2 import QtCore, QtTest, QtWidgets

from conftest import SANITIZED, SOAK_FULL, soak_size

import VnMessageUI
import vnprobe

CLASS = VnMessageUI.VnMessageUI
ALLOWED_GROWTH_MIB = 2
READINGS = 20

pytestmark = [pytest.mark.soak, pytest.mark.timeout(1800 if SOAK_FULL else 120)]


def rss_mib():
    with open("/proc/self/statm") as statm:
        resident_pages = int(statm.read().split()[1])
    return resident_pages * os.sysconf("SC_PAGE_SIZE") / 2 ** 20


def census():
    gc.collect()
    return len(QtWidgets.QApplication.allWidgets()), len(gc.get_objects())


def soak(step, count):
    """Runs step() count times after a warm-up of a tenth as many, and checks
    that widgets, Python objects and resident memory come back."""
    for _ in range(max(200, count // 10)):
        step()
    # Readings go into preallocated storage, so taking them allocates nothing.
    readings = array.array("d", [0.0] * READINGS)
    baseline = rss_mib()
    widgets, objects = census()
    chunk = max(1, count // READINGS)
    for reading in range(READINGS):
        for _ in range(chunk):
            step()
        readings[reading] = rss_mib() - baseline
    widgets_after, objects_after = census()
    assert widgets_after == widgets
    # Fewer is fine: the collector stops tracking tuples of constants late.
    assert objects_after <= objects
    if not SANITIZED:
        assert max(readings) <= ALLOWED_GROWTH_MIB, ", ".join(f"{mib:+.2f}" for mib in readings)


class Overriding(CLASS):
    """A subclass with Python overrides that construction already reaches."""

    def event(self, event):
        return super().event(event)

    def childEvent(self, event):
        super().childEvent(event)

    def sizeHint(self):
        return QtCore.QSize(10, 10)


def delete_if_valid(widget):
    if shiboken2.isValid(widget):
        vnprobe.delete_qobject(widget)


def detached_by_cpp():
    widget = CLASS()
    vnprobe.delete_qobject(widget)
    assert not shiboken2.isValid(widget)


def host_made():
    widget = vnprobe.make_widget()
    vnprobe.delete_widget(widget)


CYCLES = {
    "plain": lambda parent: CLASS,
    "subclass with overrides": lambda parent: Overriding,
    "with parent": lambda parent: lambda: CLASS(parent),
    "host-made": lambda parent: host_made,
    "detached by C++ deletion": lambda parent: detached_by_cpp,
}


@pytest.mark.parametrize("kind", CYCLES)
def test_create_destroy_cycles(parent, kind):
    step = CYCLES[kind](parent)
    soak(step, soak_size(100_000))
    assert parent.children() == []


class KeepsEvents(CLASS):
    """Keeps every event it gets: the kept object is invalidated after each
    call and dropped at the next."""

    def keyPressEvent(self, event):
        self.kept = event

    def keyReleaseEvent(self, event):
        self.kept = event

    def mousePressEvent(self, event):
        self.kept = event

    def mouseReleaseEvent(self, event):
        self.kept = event


def test_dispatches_with_invalidated_events(qapp):
    widget = KeepsEvents()
    widget.resize(50, 50)
    widget.show()

    def two_key_dispatches_and_two_mouse_dispatches():
        QtTest.QTest.keyClick(widget, QtCore.Qt.Key_A)
        QtTest.QTest.mouseClick(widget, QtCore.Qt.LeftButton)

    soak(two_key_dispatches_and_two_mouse_dispatches, soak_size(100_000) // 4)
    assert isinstance(widget.kept, QtCore.QEvent) and not shiboken2.isValid(widget.kept)
    delete_if_valid(widget)


ELEMENTS = 1000


@pytest.fixture
def containers(qapp):
    action = QtWidgets.QAction("shared")
    nested = {"list": [1, "two", 3.0], "map": {"k": [True, None]}}
    values = {
        "variants": [i if i % 4 == 0 else str(i) if i % 4 == 1 else i / 2 if i % 4 == 2 else nested
                     for i in range(ELEMENTS)],
        "strings": [f"entry {i} \u00e9\u4e2d" for i in range(ELEMENTS)],
        "actions": [action] * ELEMENTS,
        "map": {f"key {i}": (i, f"v{i}", [i]) [i % 3] for i in range(ELEMENTS)},
    }
    yield values, (action, nested)
    delete_if_valid(action)


def test_container_round_trips(containers):
    values, shared = containers
    kinds = list(values)
    turn = [0]
    references = [sys.getrefcount(obj) for obj in shared]

    def round_trip():
        kind = kinds[turn[0] % len(kinds)]
        turn[0] += 1
        back = vnprobe.to_cpp(kind, values[kind])
        assert len(back) == ELEMENTS

    soak(round_trip, soak_size(10_000))
    assert vnprobe.to_cpp("variants", values["variants"]) == values["variants"]
    assert [sys.getrefcount(obj) for obj in shared] == references
