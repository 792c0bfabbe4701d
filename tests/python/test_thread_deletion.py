"""Widgets are destroyed in the GUI thread: an owned widget whose last Python
reference goes in a worker thread is deleted later on the GUI thread, for
the class itself and for Python subclasses (PySide2's own QWidget does it
for the class only), and nothing is left once the GUI thread has run."""
import threading
import time

import pytest
from PySide2 import QtCore, QtWidgets

import VnMessageUI
from conftest import Subclass, join_all

# How long the GUI thread keeps running Python code and handling events for
# the deferred deletions before the test fails.
DEADLINE = 20


CLASSES = {
    "VnMessageUI": VnMessageUI.VnMessageUI,
    "VnMessageUI subclass": Subclass,
    # Side by side: PySide2 defers the deletion of its own QWidget too.
    "PySide2 QWidget": QtWidgets.QWidget,
}


def destroyed_in_thread(cls, count):
    """Makes `count` widgets on the GUI thread, drops the last reference of
    each in a worker thread, then runs the GUI thread until every one was
    destroyed; the threads their destructors ran in, and the worker's."""
    ran_in = []
    box = []
    for index in range(count):
        widget = cls()
        name = f"dropped-in-worker-{index}"
        widget.setObjectName(name)
        # Not a closure over the widget: that would keep it alive.
        widget.destroyed.connect(lambda *_: ran_in.append(threading.get_ident()),
                                 QtCore.Qt.DirectConnection)
        box.append(widget)
    del widget
    worker_ident = []

    def drop():
        worker_ident.append(threading.get_ident())
        box.clear()  # the last references go here

    worker = threading.Thread(target=drop, name="dropper")
    worker.start()
    join_all([worker], timeout=30)
    deadline = time.monotonic() + DEADLINE
    while len(ran_in) < count and time.monotonic() < deadline:
        QtCore.QCoreApplication.processEvents()
        time.sleep(0.005)
    assert len(ran_in) == count, f"{count - len(ran_in)} of {count} widgets not destroyed after {DEADLINE} s"
    return ran_in, worker_ident[0]


@pytest.mark.parametrize("cls", CLASSES.values(), ids=CLASSES.keys())
def test_last_reference_dropped_in_a_worker_destroys_the_widget_on_the_gui_thread(qapp, cls):
    before = {w.objectName() for w in QtWidgets.QApplication.allWidgets()}
    ran_in, worker = destroyed_in_thread(cls, 5)
    assert set(ran_in) == {threading.main_thread().ident}, (ran_in, worker)
    after = {w.objectName() for w in QtWidgets.QApplication.allWidgets()}
    assert not {name for name in after - before if name.startswith("dropped-in-worker-")}

