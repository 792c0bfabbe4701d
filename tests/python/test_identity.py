"""Object identity: one Python object per C++ widget, found again through the
widget's own pointer and its QObject*/QPaintDevice* base pointers; host-made
widgets are never owned by Python; which converter each name finds."""
import gc
import sys
import textwrap

import pytest
import shiboken2
from PySide2 import QtCore, QtGui, QtWidgets

import VnMessageUI
import vnprobe
from conftest import WIDGET_ORIGINS, Subclass, run_python, run_vnhost

CLASS = VnMessageUI.VnMessageUI


@pytest.fixture(params=sorted(WIDGET_ORIGINS))
def widget(request, parent):
    return WIDGET_ORIGINS[request.param](parent)


def widget_at(address):
    """The live widget with that VnMessageUI* address, found through Qt."""
    matches = [w for w in QtWidgets.QApplication.allWidgets()
               if isinstance(w, CLASS) and vnprobe.address(w) == address]
    assert len(matches) <= 1
    return matches[0] if matches else None


def test_the_same_pointer_gives_the_same_object_one_reference_each_time(widget):
    before = sys.getrefcount(widget)
    again = [vnprobe.hand_again(widget) for _ in range(3)]
    assert all(obj is widget for obj in again)
    assert sys.getrefcount(widget) == before + 3
    del again
    assert sys.getrefcount(widget) == before


def test_host_made_widget_gets_a_python_object_that_does_not_own_it(parent):
    widget = vnprobe.make_widget(parent)
    assert type(widget) is CLASS
    assert vnprobe.cpp_type_name(widget) == "11VnMessageUI"
    assert not shiboken2.createdByPython(widget)
    assert not shiboken2.ownedByPython(widget)

    address = vnprobe.address(widget)
    widget.setObjectName("kept")
    del widget
    gc.collect()
    survivor = widget_at(address)  # a new Python object for the same widget
    assert survivor is not None and survivor.objectName() == "kept"
    assert vnprobe.address(vnprobe.hand_again(survivor)) == address


def test_host_owned_widget_without_parent_survives_its_python_object(qapp):
    widget = vnprobe.make_widget()
    address = vnprobe.address(widget)
    del widget
    gc.collect()
    survivor = widget_at(address)
    assert survivor is not None and survivor.isWindow()
    vnprobe.delete_widget(survivor)
    assert widget_at(address) is None


def test_base_pointers_find_the_same_object(widget):
    assert vnprobe.as_qobject(widget) is widget
    assert vnprobe.as_paint_device(widget) is widget
    assert vnprobe.hand_again(vnprobe.as_paint_device(widget)) is widget


def test_the_paint_device_cast_moves_the_pointer(widget):
    offset = vnprobe.paint_device_address(widget) - vnprobe.address(widget)
    assert offset > 0
    assert shiboken2.getCppPointer(widget) == (vnprobe.address(widget),)


@pytest.mark.parametrize("kind", ["plain", *sorted(WIDGET_ORIGINS)])
def test_pyside_paint_device_methods_work_on_our_objects(parent, kind):
    """PySide2's QPaintDevice bindings reach the QPaintDevice sub-object only
    through our cast: a wrong pointer reads another object's memory (0 or
    garbage) or reports the object as already deleted."""
    reference = QtWidgets.QWidget(parent)
    reference.resize(123, 45)
    widget = reference if kind == "plain" else WIDGET_ORIGINS[kind](parent)
    widget.resize(123, 45)
    paint_device = vnprobe.as_paint_device(widget) if kind != "plain" else widget

    assert QtGui.QPaintDevice.width(paint_device) == 123
    assert QtGui.QPaintDevice.height(widget) == 45
    assert widget.depth() == reference.depth() > 0
    assert widget.logicalDpiX() == reference.logicalDpiX() > 0
    assert widget.devicePixelRatioF() == reference.devicePixelRatioF() > 0
    assert widget.colorCount() == reference.colorCount()
    assert not widget.paintingActive()
    assert shiboken2.isValid(widget)


def test_painting_on_our_widget_through_pyside(parent):
    widget = Subclass(parent)
    widget.resize(20, 10)
    pixmap = widget.grab()
    assert (pixmap.width(), pixmap.height()) == (20, 10)
    image = QtGui.QImage(4, 4, QtGui.QImage.Format_ARGB32)
    widget.render(image)
    assert not image.isNull()


def test_none_converts_to_a_null_pointer():
    assert vnprobe.is_convertible(None)
    assert vnprobe.address(None) == 0


def test_instances_of_the_class_and_its_subclasses_convert(parent):
    for widget in (CLASS(parent), Subclass(parent), vnprobe.make_widget(parent)):
        assert vnprobe.is_convertible(widget)
        assert vnprobe.address(widget) == shiboken2.getCppPointer(widget)[0]


@pytest.mark.parametrize("make", [
    lambda parent: QtWidgets.QWidget(parent),
    lambda parent: QtWidgets.QLabel(parent),
    lambda parent: QtCore.QObject(),
    lambda parent: 5,
    lambda parent: "VnMessageUI",
    lambda parent: CLASS,
], ids=["QWidget", "QLabel", "QObject", "int", "str", "the class itself"])
def test_other_objects_are_not_convertible_and_set_no_error(parent, make):
    # is_convertible raises if the check left an error pending.
    assert vnprobe.is_convertible(make(parent)) is False


@pytest.mark.parametrize("name, finder", [
    # PySide2 registered these first; the runtime keeps the first converter.
    ("QList<QString>", "other"),
    ("QList<QVariant>", "other"),
    ("QMap<QString,QVariant>", "other"),
    ("QList<QAction*>", "other"),
    ("VnMessageUI", "VnMessageUI"),
    ("VnMessageUI*", "VnMessageUI"),
    ("VnMessageUI&", "VnMessageUI"),
    ("11VnMessageUI", "VnMessageUI"),          # typeid name of the host class
    ("18VnMessageUIWrapper", "VnMessageUI"),   # typeid name of the wrapper
    ("VnMessageUIWrapper", None),
])
def test_converter_found_under_each_name(name, finder):
    assert vnprobe.converter_for_name(name) == finder


def test_cpp_deletion_of_a_host_made_widget_detaches_like_pyside(parent):
    """PySide2 detaches a QWidget it never created when C++ deletes it; a
    host-made VnMessageUI behaves the same (it has no wrapper destructor)."""
    ours = vnprobe.make_widget()
    theirs = vnprobe.make_plain_widget()
    vnprobe.delete_widget(ours)
    vnprobe.delete_qobject(theirs)
    for obj, name in ((ours, "VnMessageUI.VnMessageUI"), (theirs, "PySide2.QtWidgets.QWidget")):
        assert not shiboken2.isValid(obj)
        with pytest.raises(RuntimeError, match=rf"Internal C\+\+ object \({name}\) already deleted"):
            obj.objectName()


def test_parent_deletion_detaches_host_made_children(qapp):
    parent = QtWidgets.QWidget()
    children = [vnprobe.make_widget(parent), vnprobe.make_plain_widget(parent)]
    vnprobe.delete_qobject(parent)
    assert [shiboken2.isValid(child) for child in children] == [False, False]


@pytest.mark.parametrize("make, first_type", [
    (lambda parent, kind: vnprobe.make_widget(parent, handed_as=kind), CLASS),
    (lambda parent, kind: vnprobe.make_plain_widget(parent, handed_as=kind), QtWidgets.QWidget),
], ids=["VnMessageUI", "PySide2 QWidget"])
@pytest.mark.parametrize("kind", ["QObject", "QPaintDevice"])
def test_widget_handed_first_through_a_base_pointer(parent, make, first_type, kind):
    """Through QObject* PySide2 runs type discovery and finds the widget's
    class. PySide2's QPaintDevice converter takes a widget class (a class with
    a cast function of its own) as exactly QPaintDevice: a widget that Python
    first sees as a QPaintDevice* stays a plain QPaintDevice, for PySide2's
    QWidget as for VnMessageUI."""
    obj = make(parent, kind)
    if kind == "QObject":
        assert type(obj) is first_type
    else:
        assert type(obj) is QtGui.QPaintDevice
        assert QtGui.QPaintDevice.width(obj) == QtWidgets.QWidget(parent).width()


def test_host_widget_seen_first_as_qobject_is_found_again_as_paint_device(parent):
    obj = vnprobe.make_widget(parent, handed_as="QObject")
    assert type(obj) is CLASS
    assert vnprobe.as_paint_device(obj) is obj
    assert vnprobe.as_qobject(obj) is obj
    assert vnprobe.hand_again(obj) is obj


STALE_SCRIPT = '''
import gc, shiboken2, vnhost, VnMessageUI
from PySide2 import QtCore
log = vnhost.messages()
address = shiboken2.getCppPointer(log)[0]
del log
gc.collect()
# A Python object of another class left at the log's address, as a posted
# event's is once Qt has deleted it and the address is reused.
stale = shiboken2.wrapInstance(address, QtCore.QEvent)
log = vnhost.messages()
assert type(log) is VnMessageUI.VnMessageUI, type(log)
assert shiboken2.getCppPointer(log)[0] == address
assert not shiboken2.isValid(stale)
assert vnhost.messages() is log
vnhost.quit(0)
'''


def test_a_stale_object_of_another_class_at_the_address_is_not_handed_out(tmp_path):
    script = tmp_path / "stale.py"
    script.write_text(STALE_SCRIPT)
    result = run_vnhost("--offscreen", script, env={"XDG_CONFIG_HOME": str(tmp_path)})
    assert result.returncode == 0, result.stdout + result.stderr


CLASS_ASSIGNED_THEN_ENDED = textwrap.dedent('''
    import gc
    from PySide2 import QtWidgets
    import shiboken2
    app = QtWidgets.QApplication([])
    import VnMessageUI
    base_class = {base}
    for _ in range(5):
        widget = type("Made", (base_class,), {{}})()
        # A class of which no object was ever constructed.
        widget.__class__ = type("Assigned", (base_class,), {{}})
        del widget
        gc.collect()
    # Every address the runtime still maps leads to a live object.
    print(len(shiboken2.getAllValidWrappers()) > 0)
''')


def test_an_object_that_got_its_class_by_assignment_leaves_no_address_behind():
    # The runtime forgets an object's addresses by what its class knows; a
    # class that constructed nothing knew nothing of the widget's second base
    # address, which stayed mapped to the freed object: a crash at the next
    # walk of all wrappers, at the latest when the application ends. PySide2's
    # own QWidget crashes so (status -11 with base=QtWidgets.QWidget). With
    # the allocator's debug hooks the freed object is never reused.
    result = run_python(CLASS_ASSIGNED_THEN_ENDED.format(base="VnMessageUI.VnMessageUI"),
                        env={"PYTHONMALLOC": "debug"})
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.strip() == "True"
