"""The attributes _theLog and _theClearAction: what reads back, what the
widget keeps alive, how wrong assignments fail, and that a field never points
at a destroyed object."""
import gc
import os
import sys
import textwrap
import weakref

import pytest
import shiboken2
from PySide2 import QtCore, QtWidgets

from conftest import BUILD_DIR, ROOT, SANITIZED, WIDGET_ORIGINS, run_python, run_vnhost

import VnMessageUI
import vnprobe

DESTROYED = QtCore.SIGNAL("destroyed(QObject*)")


@pytest.fixture(params=["python-made", "host-made"])
def widget(request, qapp):
    w = WIDGET_ORIGINS[request.param]()
    yield w
    if request.param == "host-made" and shiboken2.isValid(w):
        vnprobe.delete_widget(w)


class TextBrowser(QtWidgets.QTextBrowser):
    pass


ATTRIBUTES = {
    "_theLog": {
        "type": QtWidgets.QTextEdit,
        "make": [QtWidgets.QTextEdit, QtWidgets.QTextBrowser, TextBrowser],
        "wrong": [1, "view", QtWidgets.QWidget, lambda: QtWidgets.QAction("a")],
    },
    "_theClearAction": {
        "type": QtWidgets.QAction,
        "make": [lambda: QtWidgets.QAction("mine"), lambda: QtWidgets.QWidgetAction(None)],
        "wrong": [1, "action", QtWidgets.QWidget, QtWidgets.QTextEdit],
    },
}

MAKE_CASES = [(name, make) for name, a in ATTRIBUTES.items() for make in a["make"]]
WRONG_CASES = [(name, wrong) for name, a in ATTRIBUTES.items() for wrong in a["wrong"]]


def made(value):
    return value() if callable(value) else value


def case_id(case):
    return getattr(case, "__name__", repr(case))


# --- reading ------------------------------------------------------------------

@pytest.mark.parametrize("name", ATTRIBUTES)
def test_the_host_object_reads_back_as_the_same_python_object(widget, name):
    first = getattr(widget, name)
    assert isinstance(first, ATTRIBUTES[name]["type"])
    assert getattr(widget, name) is first
    if name == "_theLog":
        assert first.parent() is widget
        vnprobe.log_to(widget, 1, "shown")
        assert first.toPlainText() == "[info] probe: shown"


@pytest.mark.parametrize("name, make", MAKE_CASES, ids=case_id)
def test_an_assigned_object_reads_back_as_that_very_object(widget, name, make):
    value = make()
    setattr(widget, name, value)
    assert getattr(widget, name) is value
    assert getattr(widget, name) is value


def test_the_host_uses_the_assigned_objects(widget):
    view, action = QtWidgets.QTextEdit(), QtWidgets.QAction("Wipe")
    widget._theLog, widget._theClearAction = view, action
    vnprobe.log_to(widget, 2, "to my view")
    assert view.toPlainText() == "[warning] probe: to my view"

    widget.customMenu(QtCore.QPoint(1, 1))
    menu, = widget.findChildren(QtWidgets.QMenu)
    assert menu.actions()[0] is action
    menu.close()
    widget.clearLog()
    assert view.toPlainText() == ""


@pytest.mark.parametrize("name", ATTRIBUTES)
def test_none_stores_null_and_the_host_copes(widget, name):
    setattr(widget, name, None)
    assert getattr(widget, name) is None

    vnprobe.log_to(widget, 1, "nowhere to show")
    widget.customMenu(QtCore.QPoint(1, 1))
    menu, = widget.findChildren(QtWidgets.QMenu)
    expected = ["Clear", "Save log…"] if name == "_theLog" else ["Save log…"]
    assert [a.text() for a in menu.actions()] == expected
    menu.close()
    assert widget.clearLog() is None


# --- what a read returns lives with the widget, as PySide2's children do ---------

# Two ways to reach the widget's own objects: through the field, and through
# PySide2's own child look-up. Each test starts from a fresh widget, so that
# neither path finds a Python object the other one made.
REACH = {
    "field": lambda widget, name: getattr(widget, name),
    "findChild": lambda widget, name: (
        widget.findChild(QtWidgets.QTextEdit) if name == "_theLog"
        else [a for a in widget.findChildren(QtWidgets.QAction) if a.text() == "Clear"][0]),
}


@pytest.mark.parametrize("path", REACH)
def test_children_of_the_view_reached_in_one_chain_stay_usable(widget, path):
    reach = REACH[path]
    assert reach(widget, "_theLog").verticalScrollBar().value() == 0
    reach(widget, "_theLog").verticalScrollBar().setValue(0)
    assert reach(widget, "_theLog").document().blockCount() == 1
    vnprobe.log_to(widget, 1, "entry")
    assert reach(widget, "_theLog").document().toPlainText() == "[info] probe: entry"
    assert reach(widget, "_theLog").viewport().parent() is reach(widget, "_theLog")


@pytest.mark.parametrize("path", REACH)
@pytest.mark.parametrize("name", ATTRIBUTES)
def test_the_python_object_read_stays_alive_with_the_widget(widget, path, name):
    reach = REACH[path]
    first_ref = weakref.ref(reach(widget, name))
    gc.collect()
    assert first_ref() is not None
    reach(widget, name).tag = "kept"
    assert reach(widget, name).tag == "kept"
    assert reach(widget, name) is first_ref()
    assert REACH["field"](widget, name) is REACH["findChild"](widget, name)


@pytest.mark.parametrize("path", REACH)
@pytest.mark.parametrize("name", ATTRIBUTES)
def test_what_was_read_is_invalid_once_cpp_deletes_it(widget, path, name):
    obj = REACH[path](widget, name)
    children = [obj.verticalScrollBar(), obj.document()] if name == "_theLog" else []
    vnprobe.delete_qobject(obj)
    assert getattr(widget, name) is None
    for gone in [obj, *children]:
        assert not shiboken2.isValid(gone)
    with pytest.raises(RuntimeError, match="already deleted"):
        obj.objectName()


def test_a_chain_from_the_hosts_own_log_in_vnhost(tmp_path):
    script = tmp_path / "chain.py"
    script.write_text(textwrap.dedent("""
        import vnhost
        vnhost.messages()._theLog.verticalScrollBar().setValue(0)
        print("blocks:", vnhost.messages()._theLog.document().blockCount())
        vnhost.messages()._theClearAction.tag = "kept"
        print("tag:", vnhost.messages()._theClearAction.tag)
        vnhost.quit(0)
    """))
    result = run_vnhost(str(script))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "blocks: " in result.stdout and "tag: kept" in result.stdout


# Deleting a field's object with shiboken2.delete after it became a Python
# child of the widget (QObject.parent() records that), then dropping both
# Python objects: each case in a fresh interpreter, beside the same steps on
# a PySide2 widget class that holds its own view and action.
DELETE_PRELUDE = """
import os
import shiboken2
from PySide2 import QtWidgets
app = QtWidgets.QApplication([])
import VnMessageUI, vnprobe

class Holder(QtWidgets.QWidget):
    def __init__(self):
        super().__init__()
        self._theLog = QtWidgets.QTextEdit(self)
        self._theClearAction = QtWidgets.QAction("Clear", self)

make = {"python-made": VnMessageUI.VnMessageUI, "host-made": vnprobe.make_widget, "PySide2": Holder}[ORIGIN]
"""

DELETE_STEPS = """
log = make()
obj = getattr(log, NAME)
assert obj.parent() is log
shiboken2.delete(obj)
if QtWidgets.QApplication.instance() is None:
    # shiboken2.delete's own fault: it reads an uninitialised flag of the
    # wrapper and, when that is set, destroys the QApplication instead.
    print("QApplication destroyed", flush=True)
    os._exit(3)
assert not shiboken2.isValid(obj)
del obj
if ORIGIN != "PySide2":
    assert getattr(log, NAME) is None
del log
again = make()
assert shiboken2.isValid(getattr(again, NAME))
del again
print("survived")
"""


@pytest.mark.parametrize("name", ATTRIBUTES)
@pytest.mark.parametrize("origin", ["python-made", "host-made", "PySide2"])
def test_deleting_a_field_object_that_has_a_python_parent_then_dropping_both(origin, name):
    code = f"ORIGIN, NAME = {origin!r}, {name!r}\n" + DELETE_PRELUDE + DELETE_STEPS
    # A run that shiboken2.delete's own fault cut short says so (status 3)
    # and is run again; any other outcome counts. The sanitizer's allocator
    # fills new memory with a non-zero byte, which would set the flag in
    # every run: it fills with zeros here.
    env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":malloc_fill_byte=0"} if SANITIZED else None
    for _ in range(8):
        result = run_python(code, env=env)
        if result.returncode != 3:
            break
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines() == ["survived"]


# Why shiboken2.delete sometimes destroys the QApplication: the runtime
# leaves the "this is the application" bit of every new object record
# uninitialised (only the application's own record sets it), and delete()
# destroys the application when the bit is set. Whatever the allocator
# leaves in fresh memory decides, for PySide2's own objects as for ours: the
# sanitizer's allocator fills it with a chosen byte, making that visible.
APPLICATION_BIT = """
import os
import shiboken2
from PySide2 import QtWidgets
app = QtWidgets.QApplication([])
import VnMessageUI
owner = {"PySide2": QtWidgets.QTextEdit, "field": VnMessageUI.VnMessageUI}[WHOSE]()
obj = owner.viewport() if WHOSE == "PySide2" else owner._theLog  # made in C++, reached from Python
shiboken2.delete(obj)
print("application", "kept" if QtWidgets.QApplication.instance() is not None else "destroyed", flush=True)
os._exit(0)  # what a deleted viewport does to its scroll area later is another matter
"""


@pytest.mark.skipif(not SANITIZED, reason="the sanitizer's allocator decides what fresh memory holds")
@pytest.mark.parametrize("whose", ["PySide2", "field"])
@pytest.mark.parametrize("fill, outcome", [(0, "kept"), (0xBE, "destroyed")])
def test_shiboken2_delete_follows_the_runtimes_uninitialised_bit(whose, fill, outcome):
    env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + f":malloc_fill_byte={fill}"}
    result = run_python(f"WHOSE = {whose!r}\n" + APPLICATION_BIT, env=env)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.split() == ["application", outcome]


# --- failed assignments ---------------------------------------------------------

@pytest.mark.parametrize("name", ATTRIBUTES)
def test_deleting_an_attribute_is_refused(widget, name):
    before = getattr(widget, name)
    with pytest.raises(TypeError) as raised:
        delattr(widget, name)
    assert str(raised.value) == f"'{name}' may not be deleted"
    assert getattr(widget, name) is before


@pytest.mark.parametrize("name, wrong", WRONG_CASES, ids=case_id)
def test_wrong_type_leaves_field_and_kept_reference(widget, name, wrong):
    kept = ATTRIBUTES[name]["make"][0]()
    kept_ref = weakref.ref(kept)
    setattr(widget, name, kept)
    del kept
    gc.collect()

    with pytest.raises(TypeError) as raised:
        setattr(widget, name, made(wrong))
    gc.collect()
    type_name = ATTRIBUTES[name]["type"].__name__
    assert str(raised.value) == f"wrong type attributed to '{name}', '{type_name}' or convertible type expected"
    assert kept_ref() is not None
    assert getattr(widget, name) is kept_ref()


@pytest.mark.parametrize("name", ATTRIBUTES)
def test_assigning_a_deleted_object_is_refused(widget, name):
    before = getattr(widget, name)
    gone = ATTRIBUTES[name]["make"][0]()
    vnprobe.delete_qobject(gone)
    with pytest.raises(RuntimeError) as raised:
        setattr(widget, name, gone)
    assert str(raised.value) == f"Internal C++ object (PySide2.QtWidgets.{type(gone).__name__}) already deleted."
    assert getattr(widget, name) is before


# --- kept references ------------------------------------------------------------

@pytest.mark.parametrize("name", ATTRIBUTES)
def test_the_widget_keeps_what_it_was_given_until_replaced(widget, name):
    make = ATTRIBUTES[name]["make"][0]
    first = make()
    first_ref = weakref.ref(first)
    count = sys.getrefcount(first)
    setattr(widget, name, first)
    assert sys.getrefcount(first) == count + 1
    setattr(widget, name, first)  # the same object again: still one reference
    assert sys.getrefcount(first) == count + 1

    del first
    gc.collect()
    assert first_ref() is not None and getattr(widget, name) is first_ref()

    second = make()
    setattr(widget, name, second)
    gc.collect()
    assert first_ref() is None
    assert getattr(widget, name) is second

    setattr(widget, name, None)
    second_ref = weakref.ref(second)
    del second
    gc.collect()
    assert second_ref() is None


# --- fields never dangle ----------------------------------------------------------

@pytest.mark.parametrize("name", ATTRIBUTES)
def test_watching_does_not_pile_up_connections(widget, name):
    make = ATTRIBUTES[name]["make"][0]
    first, second = make(), make()
    alone = first.receivers(DESTROYED)
    for _ in range(5):
        setattr(widget, name, first)
        getattr(widget, name)
    assert first.receivers(DESTROYED) == alone + 1
    setattr(widget, name, second)
    assert first.receivers(DESTROYED) == alone
    assert second.receivers(DESTROYED) == alone + 1
    setattr(widget, name, None)
    assert second.receivers(DESTROYED) == alone


# The sequences that used to leave a field pointing at freed memory, each in
# a fresh interpreter so that a crash fails only its own case.
PRELUDE = """
import gc, weakref
from PySide2 import QtCore, QtWidgets
app = QtWidgets.QApplication([])
import VnMessageUI, vnprobe

def host_widgets():
    return [w for w in app.topLevelWidgets() if isinstance(w, VnMessageUI.VnMessageUI)]

def delete_later(obj):
    obj.deleteLater()
    QtCore.QCoreApplication.sendPostedEvents(None, QtCore.QEvent.DeferredDelete)

ORIGINS = [VnMessageUI.VnMessageUI, vnprobe.make_widget]
MAKERS = {"_theLog": QtWidgets.QTextEdit, "_theClearAction": lambda: QtWidgets.QAction("mine")}
DELETERS = [vnprobe.delete_qobject, delete_later]

def exercise(w):
    # every host member that uses the fields
    vnprobe.log_to(w, 1, "after")
    w.customMenu(QtCore.QPoint(1, 1))
    for menu in w.findChildren(QtWidgets.QMenu):
        menu.close()
    w.clearLog()
"""

DANGLING_CASES = {
    "view released with the widget's Python object": """
        for origin in ORIGINS:
            w = origin()
            view = QtWidgets.QTextEdit()
            view_ref = weakref.ref(view)
            w._theLog = view
            del view, w
            gc.collect()
            assert view_ref() is None, origin  # the kept reference went with w
        w, = host_widgets()
        assert w._theLog is None
        vnprobe.log_to(w, 1, "after")
        w.clearLog()
        assert w._theLog is None
    """,
    "action released with a host-made widget's Python object": """
        w = vnprobe.make_widget()
        w._theClearAction = QtWidgets.QAction("mine")
        del w
        gc.collect()
        w, = host_widgets()
        assert w._theClearAction is None
        w.customMenu(QtCore.QPoint(5, 5))
        menu, = w.findChildren(QtWidgets.QMenu)
        assert [a.text() for a in menu.actions()] == ["Save log…"]
    """,
    "assigned objects deleted from C++ while the widget lives": """
        for origin in ORIGINS:
            for name, make in MAKERS.items():
                for delete in DELETERS:
                    w = origin()
                    value = make()
                    setattr(w, name, value)
                    delete(value)
                    assert getattr(w, name) is None, (origin, name, delete)
                    exercise(w)
    """,
    "the widget's own objects read from Python, then deleted": """
        for origin in ORIGINS:
            for name in MAKERS:
                for delete in DELETERS:
                    w = origin()
                    delete(getattr(w, name))
                    assert getattr(w, name) is None, (origin, name, delete)
                    exercise(w)
    """,
    "widget deleted before the assigned object": """
        w = VnMessageUI.VnMessageUI()
        view, action = QtWidgets.QTextEdit(), QtWidgets.QAction("mine")
        w._theLog, w._theClearAction = view, action
        vnprobe.delete_widget(w)
        del view, action
        gc.collect()
    """,
    "assigned objects that are the widget's children": """
        for origin in (VnMessageUI.VnMessageUI, vnprobe.make_widget):
            w = origin()
            w._theLog = QtWidgets.QTextEdit(w)
            w._theClearAction = QtWidgets.QAction("mine", w)
            vnprobe.delete_widget(w)
    """,
    "host-made widget deleted by its parent after a reassignment": """
        parent = QtWidgets.QWidget()
        w = vnprobe.make_widget(parent)
        w._theLog = QtWidgets.QTextEdit()
        w._theLog = QtWidgets.QTextEdit(w)
        del w
        gc.collect()
        del parent
        gc.collect()
    """,
}


@pytest.mark.parametrize("case", DANGLING_CASES)
def test_no_field_is_left_pointing_at_a_destroyed_object(case):
    code = PRELUDE + textwrap.dedent(DANGLING_CASES[case]) + "\nprint('sequence done')\n"
    result = run_python(code)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "sequence done" in result.stdout


# A widget that Python reaches only through PySide2's own converters (its
# findChild, a QObject return value, QUiLoader with the Designer plugin) or
# not at all (the host's own log): its view or clear action deleted, every
# member that uses the fields still runs, and the field reads back None.
REACH_PRELUDE = """
from PySide2 import QtCore, QtWidgets
from PySide2.QtUiTools import QUiLoader
app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])
import VnMessageUI, vnprobe

def delete_later(obj):
    obj.deleteLater()
    QtCore.QCoreApplication.sendPostedEvents(None, QtCore.QEvent.DeferredDelete)

def field_object(holder, name):
    # reached through PySide2's converters only
    if name == "_theLog":
        return holder.findChild(QtWidgets.QTextEdit)
    return [a for a in holder.findChildren(QtWidgets.QAction) if a.text() == "Clear"][0]

def use_fields(log):
    vnprobe.log_to(log, 1, "after")
    log.clearLog()
    log.customMenu(QtCore.QPoint(1, 1))
    for menu in log.findChildren(QtWidgets.QMenu):
        menu.close()
"""

REACH_WAYS = {
    "QObject result": """
        holder = QtWidgets.QWidget()
        vnprobe.make_widget(holder, handed_as="QObject")
        delete_later(field_object(holder, NAME))
        log = holder.findChild(VnMessageUI.VnMessageUI)
    """,
    "QUiLoader": """
        holder = QUiLoader().load(FORM)
        delete_later(field_object(holder, NAME))
        log = holder.findChild(VnMessageUI.VnMessageUI, "messages")
        assert type(log) is VnMessageUI.VnMessageUI
    """,
    "parent()": """
        holder = QtWidgets.QWidget()
        vnprobe.make_widget(holder, handed_as="QObject")
        obj = field_object(holder, NAME)
        log = obj.parent()
        delete_later(obj)
        del obj
    """,
    "vnhost": """
        import vnhost
        holder = vnhost.main_window()
        delete_later(field_object(holder, NAME))
        vnhost.log(1, "after")  # the host's own log, before Python reached it
        log = vnhost.messages()
    """,
}


@pytest.mark.parametrize("name", ATTRIBUTES)
@pytest.mark.parametrize("way", REACH_WAYS)
def test_field_objects_deleted_before_python_reaches_the_widget(tmp_path, way, name):
    code = (REACH_PRELUDE + f"NAME, FORM = {name!r}, {str(ROOT / 'tests' / 'data' / 'message_form.ui')!r}\n"
            + textwrap.dedent(REACH_WAYS[way]) + textwrap.dedent("""
        use_fields(log)
        assert getattr(log, NAME) is None
        log.clearLog()
        print("survived", flush=True)
    """))
    if way == "vnhost":
        script = tmp_path / "reach.py"
        script.write_text(code + "vnhost.quit(0)\n")
        result = run_vnhost(str(script))
    else:
        result = run_python(code, env={"QT_PLUGIN_PATH": str(BUILD_DIR / "plugins")})
    assert result.returncode == 0, result.stdout + result.stderr
    assert "survived" in result.stdout, result.stdout + result.stderr


# The field watch is not part of the widget's public state: what a fresh
# widget shows of its own signals, children and properties is what PySide2's
# QWidget shows, whichever way the widget was made or reached.
PUBLIC_STATE_ORIGINS = {
    **WIDGET_ORIGINS,
    "reached as QObject": lambda parent: vnprobe.make_widget(parent, handed_as="QObject"),
}


def public_state(widget):
    destroyed = widget.metaObject().method(widget.metaObject().indexOfSignal("destroyed(QObject*)"))
    return {
        "receivers": [widget.receivers(QtCore.SIGNAL(signal)) for signal in ("destroyed()", "destroyed(QObject*)")],
        "connected": widget.isSignalConnected(destroyed),
        "properties": [bytes(name) for name in widget.dynamicPropertyNames() if bytes(name) != b"_PySideInvalidatePtr"],
    }


@pytest.mark.parametrize("origin", PUBLIC_STATE_ORIGINS)
def test_the_field_watch_is_not_in_the_widgets_public_state(parent, origin):
    # With a parent: the probe follows parentless host-made widgets itself.
    plain = QtWidgets.QWidget(parent)
    expected = public_state(plain)
    assert expected == {"receivers": [0, 0], "connected": False, "properties": []}
    widget = PUBLIC_STATE_ORIGINS[origin](parent)
    children = widget.children()
    for name in ATTRIBUTES:  # reading and assigning the fields adds nothing either
        setattr(widget, name, getattr(widget, name))
    widget._theLog = QtWidgets.QTextEdit()
    assert public_state(widget) == expected
    assert widget.children() == children
