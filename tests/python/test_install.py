"""Installation into a prefix and the Debian package: the right files in the
right places, relative run paths, and modules that import from there with
nothing but PYTHONPATH set."""
import os
import re
import shutil
import subprocess
import sysconfig

import pytest
from PySide2.QtCore import QLibraryInfo

from conftest import BUILD_DIR, PYTHON, ROOT
from test_stubs import MISUSE, assert_misuse_reported, needs_mypy, run_mypy

EXT = sysconfig.get_config_var("EXT_SUFFIX")  # .cpython-311-x86_64-linux-gnu.so
SITE = "lib/python3/dist-packages"
# Qt's plugin directory relative to Qt's prefix: lib/<arch>/qt5/plugins.
QT_PLUGINS = os.path.relpath(QLibraryInfo.location(QLibraryInfo.PluginsPath),
                             QLibraryInfo.location(QLibraryInfo.PrefixPath))
DESIGNER_PLUGIN = f"{QT_PLUGINS}/designer/libvnmessageuiplugin.so"

INSTALLED = {
    "bin/vnhost",
    "lib/libMirlVorn.so.1", "lib/libMirlVorn.so.1.0.0",
    "lib/libMirlVnUI.so.1", "lib/libMirlVnUI.so.1.0.0",
    f"{SITE}/VnMessageUI{EXT}", f"{SITE}/vnhost{EXT}",
    f"{SITE}/VnMessageUI.pyi", f"{SITE}/vnhost.pyi",
    f"{SITE}/VnMessageUI-stubs/__init__.pyi", f"{SITE}/vnhost-stubs/__init__.pyi",
    f"{SITE}/vnmessageui_dialogs.py", f"{SITE}/vnmessageui_logging.py", f"{SITE}/_vnmessageui_logging{EXT}",
    f"{SITE}/vnmessageui_logging.pyi", f"{SITE}/vnmessageui_logging-stubs/__init__.pyi",
    *(f"{SITE}/VnMessageUI-{{version}}.dist-info/{name}" for name in ("METADATA", "INSTALLER", "top_level.txt")),
    DESIGNER_PLUGIN,
}
# The project's version, as the build was configured with it.
VERSION = re.search(r"project\(VnMessageUI VERSION ([\d.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
INSTALLED = {path.format(version=VERSION) for path in INSTALLED}
ELF_FILES = ["bin/vnhost", "lib/libMirlVorn.so.1.0.0", "lib/libMirlVnUI.so.1.0.0",
             f"{SITE}/VnMessageUI{EXT}", f"{SITE}/vnhost{EXT}", f"{SITE}/_vnmessageui_logging{EXT}",
             DESIGNER_PLUGIN]


def files_under(root):
    return {str(p.relative_to(root)) for p in root.rglob("*") if p.is_file() or p.is_symlink()}


def clean_env(**extra):
    """An environment with nothing of the build in it: no LD_LIBRARY_PATH, no PYTHONPATH."""
    env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/tmp"), "QT_QPA_PLATFORM": "offscreen"}
    # A sanitized build needs its runtime preloaded, installed or not.
    for name in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(extra)
    return env


# A script that proves which files were loaded: the modules and the host
# libraries the dynamic loader found.
WHERE_FROM = """
from PySide2 import QtWidgets
import VnMessageUI, vnhost
app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])

class Log(VnMessageUI.VnMessageUI):
    pass

Log().clearLog()
maps = open("/proc/self/maps").read().split()
print("module", VnMessageUI.__file__)
if hasattr(vnhost, "__file__"):  # built into the vnhost program
    print("vnhost", vnhost.__file__)
for lib in sorted({p for p in maps if "libMirl" in p}):
    print("lib", lib)
"""


def loaded_from(output):
    return [line.split(" ", 1) for line in output.splitlines() if line.split(" ", 1)[0] in
            ("module", "vnhost", "lib")]


def assert_all_loaded_from(output, prefix):
    loaded = loaded_from(output)
    assert [kind for kind, _ in loaded].count("lib") == 2, output
    for kind, path in loaded:
        assert os.path.realpath(path).startswith(str(prefix) + os.sep), (kind, path)


def assert_imports_from(prefix, tmp_path):
    """Runs WHERE_FROM with only PYTHONPATH pointing into prefix, from another directory."""
    cwd = tmp_path / "elsewhere"
    cwd.mkdir(exist_ok=True)
    result = subprocess.run([PYTHON, "-c", WHERE_FROM], cwd=cwd, capture_output=True, text=True,
                            timeout=60, env=clean_env(PYTHONPATH=str(prefix / SITE)))
    assert result.returncode == 0, result.stderr
    assert_all_loaded_from(result.stdout, prefix)


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """The test build installed with ./run install into a fresh prefix."""
    prefix = tmp_path_factory.mktemp("install") / "prefix"
    result = subprocess.run([str(ROOT / "run"), "install", str(prefix)], capture_output=True, text=True,
                            env={**os.environ, "BUILD_DIR": str(BUILD_DIR)}, timeout=90)
    assert result.returncode == 0, result.stdout + result.stderr
    return prefix


def test_install_puts_exactly_the_run_time_files_in_place(prefix):
    # Nothing of the test variant of the module, the test programs or the
    # libraries' development symlinks.
    assert files_under(prefix) == INSTALLED


@pytest.mark.parametrize("path", ELF_FILES)
def test_installed_files_find_their_libraries_relative_to_themselves(prefix, path):
    dynamic = subprocess.run(["readelf", "-d", str(prefix / path)], capture_output=True, text=True,
                             check=True, timeout=60).stdout
    paths = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic)
    for entry in ":".join(paths).split(":"):
        if entry:
            assert entry.startswith("$ORIGIN"), (path, entry)
    assert str(BUILD_DIR) not in dynamic


def test_modules_import_from_the_prefix_with_only_pythonpath(prefix, tmp_path):
    assert_imports_from(prefix, tmp_path)


def test_the_installed_distribution_has_its_name_and_version(prefix, tmp_path):
    code = ("import importlib.metadata as m, VnMessageUI\n"
            "print(m.version('VnMessageUI'), VnMessageUI.__version__, m.packages_distributions()['vnhost'])")
    env = clean_env(PYTHONPATH=str(prefix / SITE))
    result = subprocess.run([PYTHON, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=60, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [VERSION, VERSION, "['VnMessageUI']"]
    listed = subprocess.run([PYTHON, "-m", "pip", "list", "--path", str(prefix / SITE)], cwd=tmp_path,
                            capture_output=True, text=True, timeout=90, env=env)
    assert listed.returncode == 0, listed.stderr
    assert ["VnMessageUI", VERSION] in [line.split() for line in listed.stdout.splitlines()]


def test_a_moved_prefix_still_works(prefix, tmp_path):
    moved = tmp_path / "moved"
    shutil.copytree(prefix, moved, symlinks=True)
    assert_imports_from(moved, tmp_path)


def test_installed_vnhost_runs_scripts_with_the_installed_modules(prefix, tmp_path):
    script = tmp_path / "script.py"
    script.write_text(WHERE_FROM + "vnhost.quit(0)\n")
    result = subprocess.run([str(prefix / "bin" / "vnhost"), "--offscreen", str(script)],
                            cwd=tmp_path, capture_output=True, text=True, timeout=60,
                            env=clean_env(XDG_CONFIG_HOME=str(tmp_path / "config")))
    assert result.returncode == 0, result.stdout + result.stderr
    assert_all_loaded_from(result.stdout, prefix)


# A plain PySide2 program (the module's import would make the widget known
# by itself) that loads a form naming VnMessageUI, and the files it loaded.
LOAD_FORM = """
from PySide2 import QtWidgets
from PySide2.QtUiTools import QUiLoader
app = QtWidgets.QApplication([])
window = QUiLoader().load(%r)
assert window.findChild(QtWidgets.QWidget, "messages").metaObject().className() == "VnMessageUI"
for lib in sorted({p for p in open("/proc/self/maps").read().split() if "vnmessageui" in p or "libMirl" in p}):
    print("lib", lib)
""" % str(ROOT / "tests" / "data" / "message_form.ui")


def assert_designer_plugin_loads_from(prefix, tmp_path):
    """LOAD_FORM with QT_PLUGIN_PATH as the docs say: the plugin and the host
    libraries come from prefix."""
    result = subprocess.run([PYTHON, "-c", LOAD_FORM], cwd=tmp_path, capture_output=True, text=True,
                            timeout=60, env=clean_env(QT_PLUGIN_PATH=str(prefix / QT_PLUGINS)))
    assert result.returncode == 0, result.stdout + result.stderr
    loaded = [line.split(" ", 1)[1] for line in result.stdout.splitlines() if line.startswith("lib ")]
    assert len(loaded) == 3, loaded
    for path in loaded:
        assert os.path.realpath(path).startswith(str(prefix) + os.sep), path


def test_installed_designer_plugin_loads_with_the_documented_plugin_path(prefix, tmp_path):
    assert_designer_plugin_loads_from(prefix, tmp_path)


def test_installed_designer_plugin_answers_like_the_built_one(prefix):
    # The C++ test of the plugin, on the installed file.
    result = subprocess.run([str(BUILD_DIR / "bin" / "test_vnmessageui_designer")], capture_output=True,
                            text=True, timeout=120,
                            env={**os.environ, "VNUI_DESIGNER_PLUGIN": str(prefix / DESIGNER_PLUGIN)})
    assert result.returncode == 0, result.stdout + result.stderr


def test_docs_name_the_plugin_path_of_a_prefix():
    for page in (ROOT / "README.md", ROOT / "docs" / "guide.md"):
        assert f"QT_PLUGIN_PATH=~/opt/vnmessageui/{QT_PLUGINS}" in page.read_text(encoding="utf-8"), page


@needs_mypy
def test_mypy_finds_the_installed_stubs_on_the_interpreter_path(prefix, tmp_path):
    # No MYPYPATH: the stub packages are found where the modules are.
    script = tmp_path / "misuse.py"
    script.write_text(MISUSE)
    result = run_mypy(tmp_path, [script], pythonpath=prefix / SITE)
    assert_misuse_reported(result.stdout, script)


# ---------------------------------------------------------------------------
# The Debian package

needs_dpkg = pytest.mark.skipif(shutil.which("dpkg-deb") is None,
                                reason="dpkg-deb is not installed: no Debian package to check")


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    out = tmp_path_factory.mktemp("deb")
    tools = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    result = subprocess.run(["cpack", "-G", "DEB", "--config", str(BUILD_DIR / "CPackConfig.cmake"),
                             "-B", str(out)], capture_output=True, text=True, timeout=90, env=tools)
    assert result.returncode == 0, result.stdout + result.stderr
    [package] = out.glob("*.deb")
    return package


def deb_field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, text=True,
                          check=True, timeout=60).stdout.strip()


def deb_files(deb):
    """The paths of the package's files (no directories), without the leading "./"."""
    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, text=True,
                             check=True, timeout=60).stdout
    return {line.split()[5].removeprefix("./") for line in listing.splitlines()
            if not line.startswith("d")}


@needs_dpkg
def test_deb_holds_the_files_under_usr(deb):
    assert deb_files(deb) == {f"usr/{path}" for path in INSTALLED}


@needs_dpkg
def test_deb_puts_the_designer_plugin_where_debians_qt_looks(deb):
    plugin_dir = QLibraryInfo.location(QLibraryInfo.PluginsPath) + "/designer"
    assert f"{plugin_dir}/libvnmessageuiplugin.so".lstrip("/") in deb_files(deb)


@needs_dpkg
def test_deb_control_fields(deb):
    info = subprocess.run(["dpkg-deb", "-I", str(deb)], capture_output=True, text=True,
                          check=True, timeout=60).stdout
    assert "Package: vnmessageui" in info
    assert deb_field(deb, "Version") == "1.0.0"
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          timeout=60).stdout.strip()
    assert deb_field(deb, "Architecture") == arch
    assert deb_field(deb, "Maintainer")
    assert deb_field(deb, "Description")


def dependencies(deb):
    """[[(package, relation, version)]]: the Depends field's groups of alternatives."""
    groups = []
    for group in deb_field(deb, "Depends").split(","):
        alternatives = []
        for alternative in group.split("|"):
            match = re.fullmatch(r"\s*([\w.+-]+)(?:\s*\((<<|<=|=|>=|>>)\s*([^)]+)\))?\s*", alternative)
            assert match, alternative
            alternatives.append(match.groups())
        groups.append(alternatives)
    return groups


@needs_dpkg
def test_deb_depends_on_the_pyside2_shiboken2_qt_and_python_packages(deb):
    names = {name for group in dependencies(deb) for name, _, _ in group}
    assert {"python3", "python3-pyside2.qtcore", "python3-pyside2.qtgui", "python3-pyside2.qtwidgets",
            "libpyside2-py3-5.15", "libshiboken2-py3-5.15", "libqt5core5a", "libqt5widgets5",
            "libpython3.11"} <= names


def installed_version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f", "${Status} ${Version}", package],
                            capture_output=True, text=True, timeout=60)
    fields = result.stdout.split()
    return fields[-1] if result.returncode == 0 and fields[:3] == ["install", "ok", "installed"] else None


@needs_dpkg
def test_deb_dependencies_are_satisfied_by_this_debian(deb):
    # The system that built it has everything the package needs: the names are
    # real Debian packages and the versions match.
    for group in dependencies(deb):
        def satisfied(name, relation, version):
            have = installed_version(name)
            if have is None or relation is None:
                return have is not None
            op = {"<<": "lt", "<=": "le", "=": "eq", ">=": "ge", ">>": "gt"}[relation]
            return subprocess.run(["dpkg", "--compare-versions", have, op, version],
                                  timeout=60).returncode == 0
        assert any(satisfied(*alternative) for alternative in group), group


@needs_dpkg
def test_packaged_modules_import_from_the_unpacked_tree(deb, tmp_path):
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True, timeout=60)
    assert_imports_from(root / "usr", tmp_path)
    assert_designer_plugin_loads_from(root / "usr", tmp_path)
