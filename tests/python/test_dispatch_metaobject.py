"""The meta-object of a Python subclass: Signals, Slots and Properties
declared in Python work with Qt's meta-object system as on PySide2's own
QWidget, the class name is the Python class's, and a Python metaObject
override answers Qt."""
import warnings

import pytest
from PySide2 import QtCore, QtWidgets
from PySide2.QtCore import Property, QMetaObject, Qt, Signal, Slot

import VnMessageUI
import vnprobe

BASES = [QtWidgets.QWidget, VnMessageUI.VnMessageUI]
SIDE_BY_SIDE = pytest.mark.parametrize("base", BASES, ids=["QWidget", "VnMessageUI"])


def declaring(base):
    class Declaring(base):
        counted = Signal(int)
        renamed = Signal(str, name="renamedTo")
        valueChanged = Signal()

        def __init__(self):
            super().__init__()
            self.got = []
            self._value = 7

        @Slot(int)
        def take(self, number):
            self.got.append(("slot", number))

        @Slot()
        def poke(self):
            self.got.append("poke")

        def read_value(self):
            return self._value

        def write_value(self, value):
            self._value = value
            self.valueChanged.emit()

        value = Property(int, read_value, write_value, notify=valueChanged)

    return Declaring


@SIDE_BY_SIDE
def test_python_signal_reaches_a_lambda_and_a_slot(qapp, base):
    widget = declaring(base)()
    widget.counted.connect(lambda number: widget.got.append(("lambda", number)))
    widget.counted.connect(widget.take)
    widget.counted.connect(widget.take, Qt.QueuedConnection)
    widget.counted.emit(3)
    assert widget.got == [("lambda", 3), ("slot", 3)]
    QtCore.QCoreApplication.sendPostedEvents()
    assert widget.got[-1] == ("slot", 3)


@SIDE_BY_SIDE
def test_python_signal_with_its_own_name(qapp, base):
    widget = declaring(base)()
    got = []
    widget.renamed.connect(got.append)
    widget.renamed.emit("new")
    assert got == ["new"]
    assert widget.metaObject().indexOfSignal("renamedTo(QString)") >= 0


@SIDE_BY_SIDE
def test_signal_of_a_subclass_of_a_subclass(qapp, base):
    class Further(declaring(base)):
        more = Signal(str)

    widget = Further()
    got = []
    widget.more.connect(got.append)
    widget.counted.connect(widget.take)
    widget.more.emit("further")
    widget.counted.emit(4)
    assert got == ["further"] and widget.got == [("slot", 4)]
    assert widget.metaObject().className() == "Further"


@SIDE_BY_SIDE
def test_host_signal_reaches_a_slot_of_a_subclass(qapp, base):
    class Receiving(base):
        @Slot(str)
        def on_title(self, title):
            self.titles.append(title)

    receiver, sender = Receiving(), base()
    receiver.titles = []
    sender.windowTitleChanged.connect(receiver.on_title)
    sender.setWindowTitle("title")
    assert receiver.titles == ["title"]


def test_own_host_signal_reaches_a_slot_of_the_subclass(qapp):
    class Receiving(VnMessageUI.VnMessageUI):
        @Slot()
        def on_cleared(self):
            self.cleared += 1

        @Slot(int, str)
        def on_logged(self, level, text):
            self.logged.append((level, text))

    widget = Receiving()
    widget.cleared, widget.logged = 0, []
    widget.logCleared.connect(widget.on_cleared)
    widget.messageLogged.connect(widget.on_logged)
    widget.clearLog()
    vnprobe.log_to(widget, 2, "careful")
    assert widget.cleared == 1
    assert widget.logged == [(2, "careful")]


@SIDE_BY_SIDE
def test_python_property_through_the_meta_object(qapp, base):
    widget = declaring(base)()
    notified = []
    widget.valueChanged.connect(lambda: notified.append(True))
    assert widget.metaObject().indexOfProperty("value") >= 0
    assert widget.property("value") == 7
    assert widget.setProperty("value", 9) is True
    assert widget._value == 9 and notified == [True]
    # The host's own properties still answer first.
    assert widget.property("enabled") is True


@SIDE_BY_SIDE
def test_invoke_method_on_a_python_slot(qapp, base):
    widget = declaring(base)()
    assert QMetaObject.invokeMethod(widget, "poke")
    assert QMetaObject.invokeMethod(widget, "poke", Qt.QueuedConnection)
    assert widget.got == ["poke"]
    QtCore.QCoreApplication.sendPostedEvents()
    assert widget.got == ["poke", "poke"]
    assert not QMetaObject.invokeMethod(widget, "noSuchSlot")


@SIDE_BY_SIDE
def test_class_name_is_the_python_class_name(qapp, base):
    plain, sub = base(), declaring(base)()
    assert plain.metaObject().className() == base.__name__
    assert sub.metaObject().className() == "Declaring"
    assert sub.inherits("Declaring") and sub.inherits(base.__name__) and sub.inherits("QWidget")
    assert not plain.inherits("Declaring")


# --- A metaObject override in Python ------------------------------------------
# PySide2's QWidget never offers metaObject() to Python; VnMessageUI does, and
# whenever Python gives no usable meta-object it answers with the one built for
# the Python class.

def answering(result):
    class Answering(VnMessageUI.VnMessageUI):
        @Slot()
        def poke(self):
            pass

        def metaObject(self):
            self.asked += 1
            if isinstance(result, Exception):
                raise result
            return result(self) if callable(result) else result

    widget = Answering()
    widget.asked = 0
    return widget


def test_python_meta_object_answers_qt(qapp):
    widget = answering(QtCore.QObject.staticMetaObject)
    # Qt sees only what Python answered: QObject's properties and methods.
    assert widget.property("objectName") == "VnMessageUI"
    assert widget.property("enabled") is None
    assert not QMetaObject.invokeMethod(widget, "poke")
    assert widget.asked >= 1


@pytest.mark.parametrize("result", [None, "not a meta-object", LookupError("no meta-object"),
                                    lambda self: super(type(self), self).metaObject()],
                         ids=["None", "wrong-type", "raises", "super"])
def test_unusable_python_meta_object_falls_back_to_the_class_one(qapp, capsys, result):
    widget = answering(result)
    with warnings.catch_warnings(record=True) as records:
        warnings.simplefilter("always")
        assert widget.property("enabled") is True
        assert QMetaObject.invokeMethod(widget, "poke")
    messages = [str(r.message) for r in records]
    if result == "not a meta-object":
        assert ("Invalid return value in function VnMessageUI.metaObject, expected "
                "PySide2.QtCore.QMetaObject, got str.") in messages
    if isinstance(result, Exception):
        assert "LookupError: no meta-object" in capsys.readouterr().err
    assert 1 <= widget.asked < 50  # asked per call, never recursively
