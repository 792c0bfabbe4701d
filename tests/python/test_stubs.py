"""Type stubs, signatures and help(): the stubs agree with the modules at run
time, mypy accepts the examples against them (and rejects misuse), and
inspect/pydoc show the class's signatures while its docstrings stay None."""
import ast
import inspect
import os
import pydoc
import re
import shutil
import subprocess
import types
import typing

import pytest
from PySide2 import QtCore, QtGui, QtWidgets

import VnMessageUI
import vnhost
import vnprobe
from conftest import PYTHON, PYTHON_DIR, ROOT, widget_meta_object

CLASS = VnMessageUI.VnMessageUI
VN_STUB = ROOT / "vnui" / "pyside-vorn-bindings" / "VnMessageUI.pyi"
HOST_STUB = ROOT / "vnui" / "host" / "vnhost.pyi"
DIALOGS = ROOT / "vnui" / "scripting" / "vnmessageui_dialogs.py"
ARGUMENTS = ROOT / "vnui" / "scripting" / "_vnmessageui_arguments.py"  # the helpers' argument checks
PROBE_STUB = ROOT / "tests" / "probes" / "vnprobe.pyi"
LOGGING_STUB = ROOT / "vnui" / "scripting" / "vnmessageui_logging.pyi"
# The modules of plain functions and their stubs.
FUNCTION_MODULES = {"vnhost": (vnhost, HOST_STUB), "vnprobe": (vnprobe, PROBE_STUB)}
# How a function's docstring (the stub's and the module's) says that it
# refuses other threads.
GUI_THREAD_ONLY = "GUI thread only"
VIRTUALS_TABLE = ROOT / "vnui" / "pyside-vorn-bindings" / "vnmessageui_virtuals.h"
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))

def overridable_virtuals():
    """The virtuals the wrapper class overrides and offers to Python: the
    names of the rows of its table."""
    names = re.findall(r"^\s*(?:HANDLER|VIRTUAL)\((\w+),", virtuals_table(), re.M)
    assert len(names) == len(set(names)), names
    return set(names)


def virtuals_table():
    """The table's macro without its comments."""
    return re.sub(r"//[^\n]*", "", VIRTUALS_TABLE.read_text(encoding="utf-8"))


# ---------------------------------------------------------------------------
# Reading the stubs

def parse(stub):
    return ast.parse(stub.read_text(encoding="utf-8"), filename=str(stub))


def stub_class():
    [cls] = [node for node in parse(VN_STUB).body if isinstance(node, ast.ClassDef) and node.name == "VnMessageUI"]
    return cls


def is_property(node):
    return any(ast.unparse(d) == "property" or ast.unparse(d).endswith(".setter")
               for d in node.decorator_list)


CLASS_ATTRIBUTES = {"ClassVar[QtCore.Signal]": "signal", "ClassVar[QtCore.QMetaObject]": "meta-object"}


def class_members(cls):
    """name -> kind ('method', 'property', 'signal', 'meta-object') of the stub class's members."""
    members = {}
    for node in cls.body:
        if isinstance(node, ast.FunctionDef):
            kind = "property" if is_property(node) else "method"
            assert members.setdefault(node.name, kind) == kind, node.name
        elif isinstance(node, ast.AnnAssign):
            annotation = ast.unparse(node.annotation)
            # The host class's pointer fields: attributes with a getter and a setter.
            members[node.target.id] = "property" if annotation.startswith("_Field[") else CLASS_ATTRIBUTES[annotation]
    return members


def stub_methods(cls):
    return {node.name: node for node in cls.body
            if isinstance(node, ast.FunctionDef) and not is_property(node)}


def stub_functions(stub=HOST_STUB):
    return {node.name: node for node in parse(stub).body
            if isinstance(node, ast.FunctionDef) and not node.name.startswith("_")}


# The host's scripting API: vnhost's method table, as the stub declares it
# (the tests below check the two against each other).
HOST_API = set(stub_functions())


def gui_thread_only(function):
    """Whether a stub function or method is for the GUI thread only."""
    return GUI_THREAD_ONLY in (ast.get_docstring(function) or "")


# An argument of each annotated type, for calling a function as its stub
# declares it (the thread tests call every function).
SAMPLE_ARGUMENTS = {"int": 1, "str": "text", "Mapping": {}, "Sequence": []}


def sample_arguments(function):
    """Arguments for a call of a stub function: one of its annotated type for
    each parameter without a default (a method's self left out)."""
    params = [(name, annotation) for name, annotation, default in parameters(function.args) if default is ...]
    if params and params[0][0] == "self":
        params = params[1:]
    arguments = []
    for name, annotation in params:
        kind = ast.unparse(annotation).split("[")[0] if annotation is not None else None
        assert kind in SAMPLE_ARGUMENTS, f"{function.name}({name}: {kind}): add a sample of {kind} to SAMPLE_ARGUMENTS"
        arguments.append(SAMPLE_ARGUMENTS[kind])
    return arguments


STUB_NAMES = {"QtCore": QtCore, "QtGui": QtGui, "QtWidgets": QtWidgets, "Any": typing.Any,
              "Callable": typing.Callable,
              "VnMessageUI": CLASS}


MISSING = "(no annotation)"


def evaluate(annotation):
    return MISSING if annotation is None else eval(ast.unparse(annotation), dict(STUB_NAMES))


def normal(annotation):
    """A comparable form: typing.Optional[X] == X | None, typing.Tuple == tuple."""
    if annotation is MISSING:
        return MISSING
    if annotation in (None, type(None)):
        return type(None)
    origin = typing.get_origin(annotation)
    if origin in (typing.Union, types.UnionType):
        return ("union", frozenset(normal(a) for a in typing.get_args(annotation)))
    if origin is not None:
        return (origin, tuple(normal(a) for a in typing.get_args(annotation)))
    return annotation


def parameters(args):
    """[(name, annotation node, default)] of an ast.arguments, Ellipsis for no default."""
    positional = args.posonlyargs + args.args
    defaults = [...] * (len(positional) - len(args.defaults)) + list(args.defaults)
    params = list(zip(positional, defaults))
    params += [(a, d if d is not None else ...) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return [(a.arg, a.annotation, ... if d is ... else ast.literal_eval(d)) for a, d in params]


def stub_signature(function):
    """([(name, annotation, default)], result) with the annotations evaluated."""
    params = [(name, normal(evaluate(annotation)), default)
              for name, annotation, default in parameters(function.args)]
    return params, normal(evaluate(function.returns))


def runtime_signature(signature):
    params = []
    for p in signature.parameters.values():
        annotation = MISSING if p.annotation is p.empty else normal(p.annotation)
        params.append((p.name, annotation, ... if p.default is p.empty else p.default))
    result = signature.return_annotation
    return params, normal(MISSING if result is signature.empty else result)


# ---------------------------------------------------------------------------
# VnMessageUI: stub and runtime agree

def test_every_row_of_the_table_is_read():
    # The tests know the virtuals from the rows they read: a row the
    # reading misses (two on a line, a space before its parenthesis) would
    # drop out of every check at once.
    rows = re.findall(r"\b(?:HANDLER|VIRTUAL)\s*\(", virtuals_table())
    assert len(rows) == len(overridable_virtuals()) > 0


def test_every_public_name_of_the_class_is_in_the_stub_and_back():
    runtime = {name for name in CLASS.__dict__ if not name.startswith("__")}
    stub = set(class_members(stub_class())) - {"__init__"}
    assert runtime - stub == set(), "missing from the stub"
    inherited = stub - runtime
    # What the stub adds are the overridable virtuals, inherited from QWidget at run time.
    assert inherited == overridable_virtuals()
    assert {name for name in inherited if not hasattr(QtWidgets.QWidget, name)} == set()


@pytest.mark.parametrize("kind, test", [
    ("signal", lambda value: isinstance(value, QtCore.Signal)),
    ("property", inspect.isgetsetdescriptor),
    ("meta-object", lambda value: isinstance(value, QtCore.QMetaObject)),
    ("method", lambda value: callable(value) and not isinstance(value, QtCore.Signal)),
])
def test_members_have_the_runtime_kind(kind, test):
    members = class_members(stub_class())
    stub = {name for name, k in members.items()
            if k == kind and name in CLASS.__dict__ and not name.startswith("__")}
    runtime = {name for name, value in CLASS.__dict__.items()
               if not name.startswith("__") and test(value)}
    assert stub == runtime


@pytest.mark.parametrize("name", ["__init__", "clearLog", "customMenu", "saveLog",
                                  "maximumEntries", "setMaximumEntries", "droppedEntries"])
def test_own_method_signatures_match_the_runtime(name):
    runtime = inspect.signature(CLASS if name == "__init__" else getattr(CLASS, name))
    params, result = stub_signature(stub_methods(stub_class())[name])
    if name == "__init__":
        # The keywords (Qt properties and signals) are the stub's alone; the
        # runtime's signature is PySide2's shape, the parent only.
        keywords = {a.arg for a in stub_methods(stub_class())[name].args.kwonlyargs}
        params = [p for p in params if p[0] not in keywords]
    assert (params, result) == runtime_signature(runtime)


# The Python type a Qt property's value has, by the property's C++ type.
PROPERTY_TYPES = {"QString": str, "bool": bool, "int": int, "double": float}


def constructor_keywords():
    """What the constructor applies: the writable Qt properties and the
    signals of the class's meta-object (name -> C++ type, or None for a signal)."""
    meta = widget_meta_object()
    keywords = {name: cpp_type for name, cpp_type, writable, _ in meta["properties"] if writable}
    keywords.update((name, None) for name, kind, _ in meta["methods"] if kind == "signal")
    return keywords


def test_the_stub_s_constructor_takes_each_qt_keyword_typed():
    function = stub_methods(stub_class())["__init__"]
    stubbed = {a.arg: a.annotation for a in function.args.kwonlyargs}
    expected = constructor_keywords()
    assert set(stubbed) == set(expected)
    for name, cpp_type in expected.items():
        annotation = ast.unparse(stubbed[name])
        if cpp_type is None:
            assert annotation == "Callable[..., object]", name
        elif cpp_type in PROPERTY_TYPES:
            assert evaluate(stubbed[name]) is PROPERTY_TYPES[cpp_type], name
        else:
            # Qt's own types: their PySide2 class, Qt::X as QtCore.Qt.X.
            assert annotation.split(".")[-1] == cpp_type.split("::")[-1], name
            assert evaluate(stubbed[name]) is not None, name


@pytest.mark.parametrize("name, value", [("maximumEntries", 50), ("toolTip", "tip"), ("windowOpacity", 0.0),
                                         ("enabled", False), ("minimumSize", QtCore.QSize(10, 20))])
def test_the_stub_s_keywords_are_applied(qapp, name, value):
    widget = CLASS(**{name: value})
    assert widget.property(name) == value


@pytest.mark.parametrize("name", sorted(overridable_virtuals()))
def test_virtual_signatures_are_pyside2s(name):
    signature = getattr(QtWidgets.QWidget, name).__signature__
    assert isinstance(signature, inspect.Signature), "PySide2 overloads it"
    assert stub_signature(stub_methods(stub_class())[name]) == runtime_signature(signature)


SAMPLES = {"pos": lambda: QtCore.QPoint(1, 1), "parent": lambda: None}


@pytest.mark.parametrize("name", ["__init__", "customMenu"])
def test_keyword_use_is_as_the_stub_says(qapp, name):
    function = stub_methods(stub_class())[name]
    positional_only = {a.arg for a in function.args.posonlyargs}
    keywords = [a.arg for a in function.args.args[1:]]
    for param in [a.arg for a in function.args.posonlyargs[1:]] + keywords:
        call = (lambda **kw: CLASS(**kw)) if name == "__init__" else getattr(CLASS(), name)
        if param in positional_only:
            with pytest.raises(TypeError, match="keyword"):
                call(**{param: SAMPLES[param]()})
        else:
            call(**{param: SAMPLES[param]()})


# ---------------------------------------------------------------------------
# vnhost and vnprobe: stub and runtime agree

@pytest.mark.parametrize("module_name", sorted(FUNCTION_MODULES))
def test_every_function_is_in_the_stub_and_back(module_name):
    module, stub = FUNCTION_MODULES[module_name]
    runtime = {name for name in dir(module) if not name.startswith("_")}
    assert {name for name in runtime if not callable(getattr(module, name))} == set()
    assert set(stub_functions(stub)) == runtime


def test_vnhost_offers_the_host_api_only():
    assert HOST_API and HOST_API.isdisjoint(stub_functions(PROBE_STUB))
    text = pydoc.render_doc(vnhost, renderer=pydoc.plaintext)
    for name in stub_functions(PROBE_STUB):
        assert not re.search(rf"\b{name}\(", text), name
    for name in HOST_API:
        assert f"{name}(" in text and getattr(vnhost, name).__doc__, name


def test_the_readme_names_every_host_function():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    scripts = re.search(r"^A script sees .*?\n\n", readme, re.S | re.M).group(0)
    assert {name for name in HOST_API if not re.search(rf"`(vnhost\.)?{name}\(", scripts)} == set()


@pytest.mark.parametrize("name", sorted(HOST_API))
def test_the_stub_and_the_module_mark_the_same_functions_gui_thread_only(name):
    assert (GUI_THREAD_ONLY in getattr(vnhost, name).__doc__) == gui_thread_only(stub_functions()[name])


def docstring_signature(function):
    """The parameters a function documents: inspect.signature's where it has
    a text signature (vnhost's), else its docstring's first paragraph."""
    if getattr(function, "__text_signature__", None):
        signature = inspect.signature(function)
        return ([(p.name, ... if p.default is p.empty else p.default) for p in signature.parameters.values()],
                {p.name for p in signature.parameters.values() if p.kind is p.KEYWORD_ONLY})
    head = function.__doc__.split("\n\n")[0]
    args = ast.parse(f"def {head.strip()}: pass").body[0].args
    return [(name, default) for name, _, default in parameters(args)], {a.arg for a in args.kwonlyargs}


def test_vnhost_functions_have_signatures_and_docstrings():
    for name in HOST_API:
        function = getattr(vnhost, name)
        assert function.__text_signature__, name
        inspect.signature(function)  # raises ValueError without one
        assert function.__doc__ and not function.__doc__.startswith(name), name
    assert str(inspect.signature(vnhost.log)) == "(level, text, source='script')"
    assert str(inspect.signature(vnhost.quit)) == "(status=0)"
    assert str(inspect.signature(vnhost.messages)) == "()"


@pytest.mark.parametrize("module_name, name", [(module_name, name) for module_name, (_, stub) in
                                                sorted(FUNCTION_MODULES.items())
                                                for name in sorted(stub_functions(stub))])
def test_parameters_match_the_documented_signature(module_name, name):
    module, stub = FUNCTION_MODULES[module_name]
    function = stub_functions(stub)[name]
    documented, keyword_only = docstring_signature(getattr(module, name))
    assert [(name, default) for name, _, default in parameters(function.args)] == documented
    assert {a.arg for a in function.args.kwonlyargs} == keyword_only


# ---------------------------------------------------------------------------
# help() and inspect

def test_type_and_methods_keep_no_docstring():
    assert CLASS.__doc__ is None
    for name in ("clearLog", "customMenu", "saveLog"):
        assert getattr(CLASS, name).__doc__ is None, name


def test_help_shows_the_signatures():
    text = pydoc.render_doc(CLASS, renderer=pydoc.plaintext)
    for line in [
        "class VnMessageUI(PySide2.QtWidgets.QWidget)",
        "VnMessageUI(self, parent: typing.Optional[PySide2.QtWidgets.QWidget] = None) -> None",
        "clearLog(self) -> None",
        "customMenu(self, pos: PySide2.QtCore.QPoint) -> None",
        "saveLog(self) -> None",
        "messageLogged = <PySide2.QtCore.Signal object>",
    ]:
        assert line in text, line


# ---------------------------------------------------------------------------
# mypy

MYPY_CONFIG = """\
[mypy]
check_untyped_defs = True
cache_dir = {cache}
# Debian ships no stubs for PySide2 and shiboken2: treat them as untyped, and
# only them, so a missing stub of our own modules is still an error.
[mypy-PySide2.*,shiboken2.*]
ignore_missing_imports = True
"""

MISUSE = '''\
import VnMessageUI
import vnhost

log = VnMessageUI.VnMessageUI()
log.customMenu()
log.clearLog(True)
log.saveLog(path="x")
vnhost.log("info", "text")
vnhost.no_such_function()
entries: int = vnhost.history()
vnhost.make_widget()
import vnmessageui_logging
vnmessageui_logging.log(log, "warning", "text")
vnmessageui_logging.save_log_to(log)
'''

MISUSE_ERRORS = [
    (5, 'Too few arguments for "customMenu" of "VnMessageUI"'),
    (6, 'Too many arguments for "clearLog" of "VnMessageUI"'),
    (7, 'Unexpected keyword argument "path" for "saveLog" of "VnMessageUI"'),
    (8, 'Argument 1 to "log" has incompatible type "str"; expected "int"'),
    (9, 'Module has no attribute "no_such_function"'),
    (10, "Incompatible types in assignment"),
    (11, 'Module has no attribute "make_widget"'),  # a test instrument, not the host's API
    (13, 'Argument 2 to "log" has incompatible type "str"; expected "int"'),
    (14, 'Missing positional argument "path" in call to "save_log_to"'),
]


def mypy_available():
    return subprocess.run([PYTHON, "-m", "mypy", "--version"], capture_output=True,
                          timeout=60).returncode == 0


needs_mypy = pytest.mark.skipif(not mypy_available(), reason="Debian's mypy is not installed")


def run_mypy(tmp_path, files, *, mypypath=None, pythonpath=None):
    config = tmp_path / "mypy.ini"
    config.write_text(MYPY_CONFIG.format(cache=tmp_path / "mypy-cache"))
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    if mypypath:
        env["MYPYPATH"] = str(mypypath)
    if pythonpath:
        env["PYTHONPATH"] = str(pythonpath)
    return subprocess.run([PYTHON, "-m", "mypy", "--config-file", str(config), *map(str, files)],
                          env=env, capture_output=True, text=True, cwd=tmp_path, timeout=90)


@pytest.fixture
def stub_dir(tmp_path):
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    shutil.copy(VN_STUB, stubs)
    shutil.copy(HOST_STUB, stubs)
    shutil.copy(DIALOGS, stubs)  # typed Python, checked with its users
    shutil.copy(ARGUMENTS, stubs)
    shutil.copy(PROBE_STUB, stubs)
    shutil.copy(LOGGING_STUB, stubs)
    return stubs


def misuse_errors(output, script):
    errors = set()
    for line in output.splitlines():
        match = re.match(rf".*{re.escape(script.name)}:(\d+): error: (.*)", line)
        if match:
            errors.add((int(match.group(1)), match.group(2)))
    return errors


def assert_misuse_reported(output, script):
    found = misuse_errors(output, script)
    for line, message in MISUSE_ERRORS:
        assert any(n == line and text.startswith(message) for n, text in found), (line, message, output)


@needs_mypy
def test_mypy_accepts_the_examples_and_the_stubs(tmp_path, stub_dir):
    result = run_mypy(tmp_path, [*EXAMPLES, *(stub_dir / stub.name for stub in (VN_STUB, HOST_STUB, PROBE_STUB, LOGGING_STUB))],
                      mypypath=stub_dir)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("Success:"), result.stdout


@needs_mypy
def test_mypy_reports_misuse_of_the_modules(tmp_path, stub_dir):
    script = tmp_path / "misuse.py"
    script.write_text(MISUSE)
    result = run_mypy(tmp_path, [script], mypypath=stub_dir)
    assert result.returncode == 1, result.stdout + result.stderr
    assert_misuse_reported(result.stdout, script)


@needs_mypy
def test_mypy_finds_the_stubs_beside_the_built_modules(tmp_path):
    script = tmp_path / "misuse.py"
    script.write_text(MISUSE)
    result = run_mypy(tmp_path, [script], pythonpath=PYTHON_DIR)
    assert result.returncode == 1, result.stdout + result.stderr
    assert "Cannot find implementation or library stub" not in result.stdout
    assert_misuse_reported(result.stdout, script)


# Just enough of PySide2's types for mypy to check the fields' types: what
# the stub does not name is Any.
FAKE_PYSIDE2 = {
    "__init__.pyi": "",
    "QtCore.pyi": "from typing import Any\ndef __getattr__(name: str) -> Any: ...\n",
    "QtGui.pyi": "from typing import Any\ndef __getattr__(name: str) -> Any: ...\n",
    "QtWidgets.pyi": """\
from typing import Any
class QWidget:
    def __init__(self, parent: QWidget | None = ...) -> None: ...
    def __getattr__(self, name: str) -> Any: ...
class QTextEdit(QWidget):
    def append(self, text: str) -> None: ...
class QAction:
    def text(self) -> str: ...
def __getattr__(name: str) -> Any: ...
""",
}

FIELD_USE = """\
import VnMessageUI
from PySide2 import QtWidgets

log = VnMessageUI.VnMessageUI()
log._theLog.append("entry")
text: str = log._theClearAction.text()
log._theLog = None
log._theClearAction = None
log._theLog = QtWidgets.QTextEdit()
log._theClearAction = QtWidgets.QAction()
log._theLog = QtWidgets.QAction()
log._theClearAction = 5
"""


@needs_mypy
def test_mypy_takes_none_or_the_field_type_for_the_fields(tmp_path, stub_dir):
    package = stub_dir / "PySide2"
    package.mkdir()
    for name, text in FAKE_PYSIDE2.items():
        (package / name).write_text(text)
    script = tmp_path / "fields.py"
    script.write_text(FIELD_USE)
    result = run_mypy(tmp_path, [script], mypypath=stub_dir)
    errors = misuse_errors(result.stdout, script)
    assert {line for line, _ in errors} == {11, 12}, result.stdout
    assert all(message.startswith("Incompatible types in assignment") for _, message in errors)


# A script of a user's own that uses every module we install.
RECIPE_SCRIPT = """\
import logging

from PySide2 import QtWidgets

import VnMessageUI
import vnhost
import vnmessageui_logging
from vnmessageui_dialogs import answering_file_dialog

log: VnMessageUI.VnMessageUI = vnhost.messages()
vnmessageui_logging.log(log, vnmessageui_logging.WARNING, "text")
logging.getLogger().addHandler(vnmessageui_logging.WidgetHandler(log))
with answering_file_dialog("/tmp/log.txt"):
    log.saveLog()
view: QtWidgets.QTextEdit | None = log._theLog
"""


def guide_mypy_config():
    """The mypy.ini of the guide's recipe, as the guide writes it."""
    guide = (ROOT / "docs" / "guide.md").read_text(encoding="utf-8")
    return re.search(r"cat > mypy.ini <<'EOF'\n(.*?)^EOF$", guide, re.S | re.M).group(1)


@needs_mypy
def test_the_guides_mypy_recipe_checks_scripts_using_every_module(tmp_path):
    config = tmp_path / "mypy.ini"
    config.write_text(guide_mypy_config())
    script = tmp_path / "my_script.py"
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    env["PYTHONPATH"] = str(PYTHON_DIR)  # PYTHONPATH=build/python mypy --config-file mypy.ini my_script.py

    def check(text):
        script.write_text(text)
        return subprocess.run([PYTHON, "-m", "mypy", "--config-file", str(config), "--cache-dir",
                               str(tmp_path / "cache"), str(script)],
                              env=env, capture_output=True, text=True, cwd=tmp_path, timeout=90)

    result = check(RECIPE_SCRIPT)
    assert result.returncode == 0 and result.stdout.startswith("Success:"), result.stdout + result.stderr
    # And it is a check: misuse of the helpers is found.
    result = check(RECIPE_SCRIPT + "vnmessageui_logging.save_log_to(log)\nanswering_file_dialog(1, 2, 3)\n")
    assert result.returncode == 1, result.stdout + result.stderr
    assert 'my_script.py:16: error: Missing positional argument "path"' in result.stdout, result.stdout
    assert "my_script.py:17: error: Too many positional arguments" in result.stdout, result.stdout


def python_blocks_using_the_modules():
    """(name, code) of each Python block of README.md and docs/*.md that
    imports one of our modules."""
    blocks = []
    for page in [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]:
        text = page.read_text(encoding="utf-8")
        for match in re.finditer(r"^```python[^\n]*\n(.*?)^```", text, re.S | re.M):
            code = match.group(1)
            if re.search(r"^\s*(import|from) (VnMessageUI|vnhost|vnmessageui_\w+)\b", code, re.M):
                line = text.count("\n", 0, match.start()) + 1
                blocks.append((f"{page.stem.replace('-', '_')}_{line}", code))
    return blocks


@needs_mypy
def test_mypy_accepts_every_code_block_of_the_docs(tmp_path, stub_dir):
    blocks = python_blocks_using_the_modules()
    assert len(blocks) >= 10
    files = []
    for name, code in blocks:
        files.append(tmp_path / f"block_{name}.py")
        files[-1].write_text(code, encoding="utf-8")
    # The module a block makes with uic as it runs.
    (tmp_path / "ui_form.pyi").write_text("from typing import Any\nUi_Form: Any\n")
    result = run_mypy(tmp_path, files, mypypath=stub_dir)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("Success:"), result.stdout
