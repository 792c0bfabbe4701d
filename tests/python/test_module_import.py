"""Importing VnMessageUI: the module, the class it registers, and what happens
when a PySide2 module is missing or the class cannot be registered."""
import json
import subprocess
import textwrap

import pytest
from PySide2 import QtCore, QtWidgets

from conftest import BUILD_DIR, run_python
from test_widget_members import ADDITIONS

import VnMessageUI
import vnprobe

CLASS = VnMessageUI.VnMessageUI
OWN_METHODS = {"clearLog", "customMenu", "saveLog"}
OWN_ATTRIBUTES = {"_theLog", "_theClearAction"}
HOST_SIGNALS = {"messageLogged", "logCleared", "logSaved", "logSaveFailed", "menuRequested"}


def own_names(cls):
    return {name for name in vars(cls) if not (name.startswith("__") and name.endswith("__"))}


def test_class_names_doc_and_base():
    assert CLASS.__name__ == "VnMessageUI"
    assert CLASS.__module__ == "VnMessageUI"
    assert CLASS.__qualname__ == "VnMessageUI"
    assert CLASS.__doc__ is None
    assert CLASS.__bases__ == (QtWidgets.QWidget,)
    assert issubclass(CLASS, QtCore.QObject)


def test_module_holds_only_the_class():
    assert own_names(VnMessageUI) == {"VnMessageUI"}


def test_class_dict_holds_the_methods_attributes_and_host_signals_only():
    own = vars(CLASS)
    # Signals the host class may declare beyond the three logging ones are
    # registered from its meta-object too; none of them is a method or field.
    signals = {name for name, value in own.items() if isinstance(value, QtCore.Signal)}
    assert {"messageLogged", "logCleared", "logSaved"} <= signals <= HOST_SIGNALS
    methods = {name for name, value in own.items() if type(value).__name__ == "method_descriptor"}
    attributes = {name for name, value in own.items() if type(value).__name__ == "getset_descriptor"}
    assert methods == OWN_METHODS | ADDITIONS
    assert attributes == OWN_ATTRIBUTES
    # Besides them only the Qt meta-object that every PySide2 class carries.
    assert own_names(CLASS) - signals - methods - attributes <= {"staticMetaObject"}
    if "staticMetaObject" in own:
        assert own["staticMetaObject"].className() == "VnMessageUI"


def test_host_signals_are_real_qt_signals(qapp):
    widget = CLASS()
    received = []
    widget.messageLogged.connect(lambda level, text: received.append((level, text)))
    widget.logSaved.connect(lambda path: received.append(path))
    widget.logCleared.connect(lambda: received.append("cleared"))
    widget.messageLogged.emit(2, "text")
    widget.logSaved.emit("/tmp/log.txt")
    widget.logCleared.emit()
    assert received == [(2, "text"), "/tmp/log.txt", "cleared"]
    meta = widget.metaObject()
    assert meta.className() == "VnMessageUI"
    signatures = {bytes(meta.method(i).methodSignature()).decode() for i in range(meta.methodCount())}
    assert {"messageLogged(int,QString)", "logCleared()", "logSaved(QString)"} <= signatures


@pytest.mark.parametrize("call, given", [
    ("clearLog(1)", "1"),
    ("saveLog(None)", "1"),
    ("customMenu()", "0"),
    ("customMenu(QtCore.QPoint(), QtCore.QPoint())", "2"),
])
def test_the_interpreter_checks_argument_counts(qapp, call, given):
    widget = CLASS()
    with pytest.raises(TypeError, match=rf"VnMessageUI\.\w+\(\) takes .* \({given} given\)"):
        eval("widget." + call)


def test_python_classes_can_derive_from_it(qapp):
    class Derived(CLASS):
        def extra(self):
            return "extra"

    class Deeper(Derived):
        pass

    for cls in (Derived, Deeper):
        widget = cls()
        assert isinstance(widget, CLASS) and isinstance(widget, QtWidgets.QWidget)
        assert widget.extra() == "extra"
        assert widget.inherits("VnMessageUI")


def test_a_second_binding_module_reaches_the_class_through_the_published_tables(qapp):
    widget = vnprobe.make_widget()
    try:
        assert type(widget) is CLASS
    finally:
        vnprobe.delete_widget(widget)


# A finder placed first on sys.meta_path that makes one PySide2 module fail
# to import, as if it were missing, until it is removed again.
MISSING_MODULE_PRELUDE = textwrap.dedent("""
    import importlib.abc, importlib.machinery, sys

    class Missing(importlib.abc.MetaPathFinder, importlib.abc.Loader):
        def __init__(self, name):
            self.name = name
        def find_spec(self, name, path, target=None):
            if name == self.name:
                return importlib.machinery.ModuleSpec(name, self)
        def create_module(self, module_spec):
            return None
        def exec_module(self, module):
            raise ImportError("fake: " + module.__name__ + " is missing")
""")


@pytest.mark.parametrize("missing", ["PySide2.QtCore", "PySide2.QtGui", "PySide2.QtWidgets"])
def test_missing_pyside_module_fails_the_import_and_a_later_import_succeeds(missing):
    code = MISSING_MODULE_PRELUDE + textwrap.dedent(f"""
        finder = Missing({missing!r})
        sys.meta_path.insert(0, finder)
        try:
            import VnMessageUI
        except ImportError as error:
            print("error:", error)
        else:
            print("imported despite the missing module")
        print("left in sys.modules:", "VnMessageUI" in sys.modules, {missing!r} in sys.modules)
        print("QtCore loaded:", "PySide2.QtCore" in sys.modules)

        sys.meta_path.remove(finder)
        import VnMessageUI
        from PySide2 import QtWidgets
        app = QtWidgets.QApplication([])
        parent = QtWidgets.QWidget()
        widget = VnMessageUI.VnMessageUI(parent)
        print("after restore:", type(widget).__name__, parent.children() == [widget])
        import vnprobe
        print("host-made:", type(vnprobe.make_widget(parent)).__name__)
    """)
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    # The import's own error, as Python raised it.
    assert lines[0] == f"error: fake: {missing} is missing"
    assert lines[1] == "left in sys.modules: False False"
    # The modules before the missing one were imported (their tables taken).
    assert lines[2] == f"QtCore loaded: {missing != 'PySide2.QtCore'}"
    assert lines[3:] == ["after restore: VnMessageUI True", "host-made: VnMessageUI"]


# sys.modules[name] = None is Python's way to make a module unimportable:
# the import of VnMessageUI fails with the very error Python raises for that
# name, leaves nothing behind, and succeeds once the entry is gone. (A
# blocked QtCore is never followed by an import of QtGui or QtWidgets, which
# would crash inside PySide2.)
@pytest.mark.parametrize("blocked", ["PySide2.QtCore", "PySide2.QtGui", "PySide2.QtWidgets"])
def test_a_blocked_pyside_module_fails_the_import_as_python_does_and_a_later_import_succeeds(blocked):
    result = run_python(textwrap.dedent(f"""
        import importlib, sys
        sys.modules[{blocked!r}] = None

        def failure(import_it):
            try:
                import_it()
            except ImportError as error:
                return type(error).__name__, str(error), error.name
            return "imported"

        print(failure(lambda: importlib.import_module({blocked!r})))
        print(failure(lambda: importlib.import_module("VnMessageUI")))
        print("left in sys.modules:", "VnMessageUI" in sys.modules, sys.modules[{blocked!r}])

        del sys.modules[{blocked!r}]
        from PySide2 import QtWidgets
        app = QtWidgets.QApplication([])
        import VnMessageUI
        parent = QtWidgets.QWidget()
        widget = VnMessageUI.VnMessageUI(parent)
        print("after restore:", type(widget).__name__, widget.parent() is parent)
    """))
    assert result.returncode == 0, result.stderr
    python_says, we_say, left, restored = result.stdout.splitlines()
    assert python_says == repr(("ModuleNotFoundError", f"import of {blocked} halted; None in sys.modules", blocked))
    assert we_say == python_says
    assert left == "left in sys.modules: False None"
    assert restored == "after restore: VnMessageUI True"


# Anything else under a module's name has no tables unless it is the binding
# module itself.
def test_a_non_binding_module_in_sys_modules_fails_the_import_and_a_later_import_succeeds():
    result = run_python(textwrap.dedent("""
        import sys, types
        from PySide2 import QtCore, QtGui
        sys.modules["PySide2.QtWidgets"] = types.ModuleType("PySide2.QtWidgets")
        try:
            import VnMessageUI
        except ImportError as error:
            print("error:", error)
        sys.modules.pop("PySide2.QtWidgets")
        from PySide2 import QtWidgets
        app = QtWidgets.QApplication([])
        import VnMessageUI
        print("after restore:", type(VnMessageUI.VnMessageUI()).__name__)
    """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["error: PySide2.QtWidgets is not a loaded binding module",
                                          "after restore: VnMessageUI"]


def test_failed_class_registration_ends_the_process_after_printing_the_error():
    # This build of the module introduces its type into an object that is not
    # a module, so the runtime refuses it.
    failing_dir = BUILD_DIR / "tests" / "failing-python"
    assert any(failing_dir.glob("VnMessageUI*.so"))
    result = run_python("import VnMessageUI\nprint('survived')", extra_path=[failing_dir])
    assert result.returncode != 0
    assert "survived" not in result.stdout
    assert "Fatal Python error" in result.stderr
    assert "can't initialize module VnMessageUI" in result.stderr
    error_line = result.stderr.index("TypeError: PyModule_AddObjectRef() first argument must be a module")
    assert error_line < result.stderr.index("can't initialize module VnMessageUI")


SUBINTERPRETER_MESSAGE = ("VnMessageUI can only be imported in the main interpreter: calls from C++ take the "
                          "interpreter lock through the GIL-state API, which does not support subinterpreters")

SUBINTERPRETER_SCRIPT = """
import json, sys
import _xxsubinterpreters as interpreters
from PySide2 import QtWidgets
if sys.argv[1] == "main first":
    import VnMessageUI
app = QtWidgets.QApplication([])
# A widget used there would wait for ever in its first virtual call.
code = '''
import json
try:
    import {name}
    import VnMessageUI
    w = VnMessageUI.VnMessageUI()
    str(w)
    w.adjustSize()
    answer = ["imported"]
except ImportError as error:
    answer = ["ImportError", str(error)]
open({out!r}, "w").write(json.dumps(answer))
'''
answers = {}
for name in ("VnMessageUI", "_vnmessageui_logging", "vnmessageui_logging", "vnhost"):
    interp = interpreters.create()
    out = sys.argv[2] + "/" + name
    interpreters.run_string(interp, code.format(name=name, out=out))
    interpreters.destroy(interp)
    answers[name] = json.load(open(out))
print(json.dumps(answers))
"""


@pytest.mark.parametrize("order", ["main first", "subinterpreter first"])
def test_a_subinterpreter_is_refused_at_import(tmp_path, order):
    try:
        result = run_python(f"import sys; sys.argv[1:] = [{order!r}, {str(tmp_path)!r}]\n"
                            + SUBINTERPRETER_SCRIPT, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("a widget used in a subinterpreter hung")
    assert result.returncode == 0, result.stderr[-3000:]
    answers = json.loads(result.stdout.strip().splitlines()[-1])
    for name, answer in answers.items():
        assert answer == ["ImportError", SUBINTERPRETER_MESSAGE], name
