""".ui files with VnMessageUI: QUiLoader with the Designer plugin and with
registered classes, code compiled by `uic -g python`, and Qt Designer finding
the plugin.

Every case that loads the plugin or a .ui file runs in a fresh interpreter
with a timeout, so a crash fails that case only; QT_PLUGIN_PATH is set there
and nowhere else."""
import json
import os
import shutil
import subprocess
import textwrap
import time

import pytest

from conftest import BUILD_DIR, ROOT, run_python

PLUGIN_PATH = BUILD_DIR / "plugins"
PLUGIN = PLUGIN_PATH / "designer" / "libvnmessageuiplugin.so"
MESSAGE_FORM = ROOT / "tests" / "data" / "message_form.ui"
PANEL_FORM = ROOT / "tests" / "data" / "log_panel_form.ui"
UIC = shutil.which("uic") or "/usr/lib/qt5/bin/uic"
DESIGNER = "/usr/lib/qt5/bin/designer"

FALLBACK = "QFormBuilder was unable to create a custom widget of the class 'VnMessageUI'"

PYSIDE = """
import shiboken2
from PySide2 import QtCore, QtWidgets
from PySide2.QtUiTools import QUiLoader

app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])

def delete_from_cpp(widget):
    widget.deleteLater()
    QtCore.QCoreApplication.sendPostedEvents(None, QtCore.QEvent.DeferredDelete)
"""

PRELUDE = PYSIDE + """
import VnMessageUI

class LogPanel(VnMessageUI.VnMessageUI):
    def __init__(self, parent=None):
        super().__init__(parent)
        self.custom_events = []

    def customEvent(self, event):
        self.custom_events.append(event.type())
"""

# With QT_PLUGIN_PATH leading to the build's Designer plugin, or set empty.
PLUGIN_CASES = pytest.mark.parametrize("with_plugin", [True, False], ids=["plugin-path", "no-plugin-path"])


def run_case(code, *, with_plugin=True, prelude=PRELUDE, extra_path=(), **names):
    """Runs prelude + code in a fresh interpreter, QT_PLUGIN_PATH as with_plugin
    says and extra_path before the built modules; names become constants of
    the code (paths as strings). Fails with the interpreter's output unless it
    exits with 0."""
    env = {"QT_PLUGIN_PATH": str(PLUGIN_PATH) if with_plugin else ""}
    constants = "".join(f"{name} = {value if isinstance(value, bool) else str(value)!r}\n"
                        for name, value in names.items())
    result = run_python(prelude + constants + textwrap.dedent(code), extra_path=extra_path, env=env,
                        timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def test_plugin_is_built_where_qt_plugin_path_leads():
    assert PLUGIN.is_file()


@PLUGIN_CASES
def test_loader_builds_the_host_widget_with_nothing_registered(with_plugin):
    run_case("""
        loader = QUiLoader()
        assert "VnMessageUI" in loader.availableWidgets()
        window = loader.load(FORM)
        assert window is not None, loader.errorString()

        messages = window.findChild(VnMessageUI.VnMessageUI, "messages")
        assert type(messages) is VnMessageUI.VnMessageUI, type(messages)
        assert messages.metaObject().className() == "VnMessageUI"
        # One Python object per widget, however it is reached.
        assert window.messages is messages
        assert window.findChild(QtWidgets.QWidget, "messages") is messages
        assert messages.parentWidget() is window

        # What the form set arrives.
        assert messages.objectName() == "messages"
        assert messages.geometry() == QtCore.QRect(10, 20, 300, 150)
        assert messages.toolTip() == "Messages of the run"
        assert not messages.isEnabled()
        assert messages.property("maximumEntries") == 50

        # A working host widget: its fields and methods.
        messages._theLog.append("entry")
        messages.clearLog()
        assert messages._theLog.toPlainText() == ""
        """, with_plugin=with_plugin, FORM=MESSAGE_FORM)


def test_loaded_widget_is_host_made_like_the_plain_qwidget_beside_it():
    # The form's plain QWidget is PySide2's own case of a widget made by C++:
    # both must be reached, owned and detached the same way.
    run_case("""
        window = QUiLoader().load(FORM)
        messages, plain = window.messages, window.plain
        assert type(plain) is QtWidgets.QWidget
        for widget in (messages, plain):
            assert not shiboken2.createdByPython(widget), widget
            assert not shiboken2.ownedByPython(widget), widget
            assert widget.toolTip() == "Messages of the run"
        # A signal connects to a Qt slot of the host class directly, to a
        # method that is no Qt slot only through a function.
        button = QtWidgets.QPushButton()
        assert button.clicked.connect(messages.clearLog)
        assert not button.clicked.connect(plain.adjustSize)
        cleared = []
        messages.logCleared.connect(lambda: cleared.append(True))
        button.clicked.connect(lambda: messages.clearLog())
        button.click()
        assert cleared == [True, True]

        # Dropping the Python references deletes nothing: the window owns them.
        address = shiboken2.getCppPointer(messages)[0]
        del messages, plain
        messages = window.findChild(VnMessageUI.VnMessageUI, "messages")
        assert shiboken2.getCppPointer(messages)[0] == address
        plain = window.plain

        delete_from_cpp(window)
        for widget, name in ((messages, "VnMessageUI.VnMessageUI"), (plain, "PySide2.QtWidgets.QWidget")):
            assert not shiboken2.isValid(widget)
            try:
                widget.toolTip()
            except RuntimeError as error:
                assert str(error) == f"Internal C++ object ({name}) already deleted.", error
            else:
                raise AssertionError(f"{name}: no error after deletion")
        """, FORM=MESSAGE_FORM)


@PLUGIN_CASES
def test_a_program_that_never_imports_the_module_needs_the_plugin(with_plugin):
    # A plain PySide2 program: only the Designer plugin tells its loader about
    # the class; without it the form gives a plain QWidget, and says so.
    result = run_case("""
        loader = QUiLoader()
        assert ("VnMessageUI" in loader.availableWidgets()) == WITH_PLUGIN
        window = loader.load(FORM)
        class_name = window.messages.metaObject().className()
        assert class_name == ("VnMessageUI" if WITH_PLUGIN else "QWidget"), class_name
        assert window.messages.toolTip() == "Messages of the run"
        """, with_plugin=with_plugin, prelude=PYSIDE, FORM=MESSAGE_FORM, WITH_PLUGIN=with_plugin)
    assert (FALLBACK in result.stderr) != with_plugin, result.stderr


def test_registering_the_class_teaches_a_loader_made_before_the_import():
    # A loader reads its plugins when made; registerCustomWidget makes it
    # read them again, as for any registered class.
    result = run_case("""
        loader = QUiLoader()
        import VnMessageUI
        assert "VnMessageUI" not in loader.availableWidgets()
        loader.registerCustomWidget(VnMessageUI.VnMessageUI)
        assert "VnMessageUI" in loader.availableWidgets()
        window = loader.load(FORM)
        assert type(window.messages) is VnMessageUI.VnMessageUI, type(window.messages)
        assert window.messages.toolTip() == "Messages of the run"
        """, with_plugin=False, prelude=PYSIDE, FORM=MESSAGE_FORM)
    assert FALLBACK not in result.stderr


@PLUGIN_CASES
def test_registered_subclass_is_made_from_python_under_its_own_name(with_plugin):
    run_case("""
        loader = QUiLoader()
        loader.registerCustomWidget(LogPanel)
        assert "LogPanel" in loader.availableWidgets()
        window = loader.load(FORM)
        panel = window.messages
        assert type(panel) is LogPanel, type(panel)
        assert window.findChild(VnMessageUI.VnMessageUI, "messages") is panel
        assert shiboken2.createdByPython(panel)
        assert panel.parentWidget() is window
        assert panel.geometry() == QtCore.QRect(10, 20, 300, 150)
        assert panel.toolTip() == "Messages of the run"

        # Its overrides reach Qt's calls.
        QtCore.QCoreApplication.sendEvent(panel, QtCore.QEvent(QtCore.QEvent.User))
        assert panel.custom_events == [QtCore.QEvent.User], panel.custom_events

        # The window owns it: deleting the window from C++ takes it along.
        delete_from_cpp(window)
        assert not shiboken2.isValid(panel)
        """, with_plugin=with_plugin, FORM=PANEL_FORM)


@pytest.mark.parametrize("first", ["QtUiTools", "VnMessageUI"])
def test_a_subclass_registered_as_vnmessageui_wins_whichever_module_came_first(first):
    # Both modules add a description of "VnMessageUI" to the loaders; the
    # class the user registered is the one that must make the widget.
    imports = ["from PySide2 import QtUiTools", "import VnMessageUI"]
    if first == "VnMessageUI":
        imports.reverse()
    run_case("""
        app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])
        # A class statement would hide the module behind the class.
        custom = type("VnMessageUI", (VnMessageUI.VnMessageUI,), {})
        loader = QtUiTools.QUiLoader()
        loader.registerCustomWidget(custom)
        window = loader.load(FORM)
        assert type(window.messages) is custom, type(window.messages)
        assert shiboken2.createdByPython(window.messages)
        """, with_plugin=False, prelude="\n".join(["import shiboken2", "from PySide2 import QtWidgets", *imports, ""]),
        FORM=MESSAGE_FORM)


# ---------------------------------------------------------------------------
# uic -g python

def compile_form(form, out_dir):
    target = out_dir / f"ui_{form.stem}.py"
    result = subprocess.run([UIC, "-g", "python", str(form), "-o", str(target)], capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return target


def test_uic_python_code_imports_the_module_and_builds_the_form(tmp_path):
    generated = compile_form(MESSAGE_FORM, tmp_path).read_text()
    assert "from VnMessageUI import VnMessageUI" in generated
    # The generated code needs no plugin: it makes the widget from Python.
    run_case("""
        from ui_message_form import Ui_MessageForm
        window = QtWidgets.QWidget()
        ui = Ui_MessageForm()
        ui.setupUi(window)
        assert type(ui.messages) is VnMessageUI.VnMessageUI
        assert window.findChild(VnMessageUI.VnMessageUI, "messages") is ui.messages
        assert ui.messages.geometry() == QtCore.QRect(10, 20, 300, 150)
        assert ui.messages.toolTip() == "Messages of the run"
        assert not ui.messages.isEnabled()
        assert ui.messages.maximumEntries() == 50  # set through the widget's setter slot
        assert window.windowTitle() == "Messages"
        # Made from Python with the window as parent: the window owns it.
        assert shiboken2.createdByPython(ui.messages)
        assert not shiboken2.ownedByPython(ui.messages)
        delete_from_cpp(window)
        assert not shiboken2.isValid(ui.messages)
        """, with_plugin=False, extra_path=[tmp_path])


def test_uic_python_code_of_a_promoted_subclass(tmp_path):
    compile_form(PANEL_FORM, tmp_path)
    # The promoted class's header logpanel.h becomes `from logpanel import LogPanel`.
    (tmp_path / "logpanel.py").write_text(PRELUDE)
    run_case("""
        from PySide2 import QtCore, QtWidgets
        from logpanel import LogPanel, app
        from ui_log_panel_form import Ui_PanelForm
        window = QtWidgets.QWidget()
        ui = Ui_PanelForm()
        ui.setupUi(window)
        assert type(ui.messages) is LogPanel
        QtCore.QCoreApplication.sendEvent(ui.messages, QtCore.QEvent(QtCore.QEvent.User))
        assert ui.messages.custom_events == [QtCore.QEvent.User]
        """, with_plugin=False, prelude="", extra_path=[tmp_path])


# ---------------------------------------------------------------------------
# Qt Designer

@pytest.mark.skipif(not os.access(DESIGNER, os.X_OK), reason="Qt Designer (qttools5-dev-tools) is not installed")
def test_designer_loads_the_plugin(tmp_path):
    # Designer runs until closed: read its plugin log until our plugin shows
    # up, within a limit, then end it.
    log = tmp_path / "designer.log"
    env = {**os.environ, "QT_PLUGIN_PATH": str(PLUGIN_PATH), "QT_DEBUG_PLUGINS": "1",
           "QT_QPA_PLATFORM": "offscreen", "HOME": str(tmp_path), "XDG_CONFIG_HOME": str(tmp_path)}
    loaded = f'loaded library "{PLUGIN}"'
    with open(log, "w") as out:
        designer = subprocess.Popen([DESIGNER], stdout=out, stderr=subprocess.STDOUT, env=env)
    try:
        deadline = time.monotonic() + 60
        while loaded not in log.read_text(errors="replace"):
            assert designer.poll() is None, "designer exited early:\n" + log.read_text(errors="replace")
            assert time.monotonic() < deadline, "designer did not load the plugin in 60 s:\n" + \
                log.read_text(errors="replace")
            time.sleep(0.1)
    finally:
        designer.terminate()
        try:
            designer.wait(timeout=30)
        except subprocess.TimeoutExpired:
            designer.kill()
            designer.wait(timeout=30)
    text = log.read_text(errors="replace")
    assert '"className": "VnMessageUIDesignerPlugin"' in text
    assert not [line for line in text.splitlines() if str(PLUGIN) in line and "ailed" in line]


def hostile_form(widgets):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ui version="4.0"><class>F</class>'
            f'<widget class="QWidget" name="F">{widgets}</widget></ui>')


def with_property(name, value):
    return hostile_form(f'<widget class="VnMessageUI" name="m"><property name="{name}">{value}</property></widget>')


# A form's VnMessageUI property, and the bound the widget then has: Qt's form
# reader turns what is no int into one as for any int property (a number
# beyond int into 0, which is no bound), and a negative bound is refused with
# a warning.
HOSTILE_BOUNDS = {
    "negative": ("<number>-5</number>", 10000),
    "largest int": ("<number>2147483647</number>", 2147483647),
    "beyond int": ("<number>99999999999999999999</number>", 0),
    "a string": ("<string>lots</string>", 10000),
    "a bool": ("<bool>true</bool>", 1),
    "a huge double": ("<double>1e300</double>", 0),
    "a rect": ("<rect><x>1</x></rect>", 10000),
    "empty": ("", 10000),
}


def test_hostile_forms_load_with_a_clear_outcome(tmp_path):
    forms = {f"bound: {case}": with_property("maximumEntries", value)
             for case, (value, _) in HOSTILE_BOUNDS.items()}
    forms["unknown and wrongly typed properties"] = hostile_form(
        '<widget class="VnMessageUI" name="m"><property name="noSuchProperty"><string>x</string></property>'
        '<property name="_theLog"><string>x</string></property>'
        '<property name="objectName"><number>3</number></property></widget>')
    forms["a layout of children inside it"] = hostile_form(
        '<widget class="VnMessageUI" name="m"><layout class="QVBoxLayout"><item>'
        '<widget class="QLabel" name="l"/></item></layout></widget>')
    forms["nested in each other"] = hostile_form(
        "".join(f'<widget class="VnMessageUI" name="m{i}">' for i in range(8)) + "</widget>" * 8)
    forms["two of one name"] = hostile_form('<widget class="VnMessageUI" name="m"/>' * 2)
    forms["truncated"] = with_property("maximumEntries", "<number>5</number>")[:-30]
    forms["no XML"] = "\x00\xff<ui"
    paths = {}
    for n, (case, text) in enumerate(forms.items()):
        paths[case] = str(tmp_path / f"form{n}.ui")
        with open(paths[case], "w", encoding="utf-8") as out:
            out.write(text)
    result = run_case("""
        import json
        loader = QUiLoader()
        loader.registerCustomWidget(VnMessageUI.VnMessageUI)
        outcome = {}
        for case, path in json.loads(PATHS).items():
            try:
                window = loader.load(path)
            except RuntimeError as error:
                outcome[case] = str(error)
                continue
            logs = window.findChildren(VnMessageUI.VnMessageUI)
            for log in logs:  # each a working widget
                log.show()
                app.processEvents()
                log.clearLog()
            outcome[case] = [len(logs), logs[0].maximumEntries(), logs[0].objectName(),
                             type(logs[0]._theLog).__name__, logs[0].property("noSuchProperty")]
            delete_from_cpp(window)
            assert not any(map(shiboken2.isValid, logs)), case
        print("OUTCOME " + json.dumps(outcome))
        """, with_plugin=False, PATHS=json.dumps(paths))
    [line] = [line for line in result.stdout.splitlines() if line.startswith("OUTCOME ")]
    outcome = json.loads(line[len("OUTCOME "):])
    unreadable = "Unable to open/read ui device"
    VIEW = outcome["bound: negative"][3]
    assert VIEW != "str"
    assert outcome == {
        **{f"bound: {case}": [1, bound, "m", VIEW, None] for case, (_, bound) in HOSTILE_BOUNDS.items()},
        # Unknown names become dynamic properties, as on any widget; the view stays.
        "unknown and wrongly typed properties": [1, 10000, "3", VIEW, "x"],
        "a layout of children inside it": [1, 10000, "m", VIEW, None],
        "nested in each other": [8, 10000, "m0", VIEW, None],
        "two of one name": [2, 10000, "m", VIEW, None],
        "truncated": unreadable,
        "no XML": unreadable,
    }
    assert "VnMessageUI::setMaximumEntries: -5 is negative; the bound stays 10000" in result.stderr
