"""Installation into a prefix and the Debian package: the right files in the
right places, relative run paths, and modules that import from there with
nothing but PYTHONPATH set."""
import base64
import csv
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sysconfig

import PySide2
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

LIB = f"lib/{sysconfig.get_config_var('MULTIARCH')}"  # Debian's multiarch directory
DIST_INFO = "VnMessageUI-{version}.dist-info"
# The Python files of the distribution, relative to the site directory: what RECORD lists.
PYTHON_FILES = {
    f"VnMessageUI{EXT}", f"vnhost{EXT}",
    "VnMessageUI.pyi", "vnhost.pyi",
    "VnMessageUI-stubs/__init__.pyi", "vnhost-stubs/__init__.pyi",
    "vnmessageui_dialogs.py", "vnmessageui_dialogs-stubs/__init__.pyi",
    "vnmessageui_logging.py", f"_vnmessageui_logging{EXT}", "_vnmessageui_arguments.py",
    "vnmessageui_logging.pyi", "vnmessageui_logging-stubs/__init__.pyi",
    *(f"{DIST_INFO}/{name}" for name in ("METADATA", "INSTALLER", "top_level.txt", "RECORD")),
}
# Run time: the package vnmessageui.
RUNTIME = {
    "bin/vnhost",
    f"{LIB}/libMirlVorn.so.1", f"{LIB}/libMirlVorn.so.1.0.0",
    f"{LIB}/libMirlVnUI.so.1", f"{LIB}/libMirlVnUI.so.1.0.0",
    *(f"{SITE}/{name}" for name in PYTHON_FILES),
    DESIGNER_PLUGIN,
    "share/man/man1/vnhost.1.gz",
    "share/doc/vnmessageui/copyright", "share/doc/vnmessageui/changelog.gz",
}
# Development files: the package vnmessageui-dev.
DEV = {
    "include/VnMessageUI/VnMessageUI.h", "include/VnMessageUI/VnSavedLog.h",
    "include/VnMessageUI/vnutil/VnMessage.h",
    "include/VnMessageUI/vnmessageui_python.h", "include/VnMessageUI/vnmessageui_tables.h",
    "include/VnMessageUI/vnmessageui_arguments.h",
    f"{LIB}/libMirlVorn.so", f"{LIB}/libMirlVnUI.so",
    "share/VnMessageUI/typesystems/typesystem_vnmessageui.xml",
    *(f"{LIB}/cmake/VnMessageUI/{name}" for name in (
        "VnMessageUIConfig.cmake", "VnMessageUIConfigVersion.cmake",
        "VnMessageUITargets.cmake", "VnMessageUITargets-relwithdebinfo.cmake")),
    f"{LIB}/pkgconfig/vnmessageui.pc",
}
# What only the packages hold besides: Debian's own files, which mean nothing
# in a prefix.
PACKAGE_ONLY = {
    "vnmessageui": {"share/lintian/overrides/vnmessageui"},
    "vnmessageui-dev": {"share/doc/vnmessageui-dev/copyright", "share/doc/vnmessageui-dev/changelog.gz"},
}
# The project's version, as the build was configured with it.
VERSION = re.search(r"project\(VnMessageUI VERSION ([\d.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
DIST_INFO = DIST_INFO.format(version=VERSION)
PYTHON_FILES = {path.format(version=VERSION) for path in PYTHON_FILES}
RUNTIME = {path.format(version=VERSION) for path in RUNTIME}
INSTALLED = RUNTIME | DEV
ELF_FILES = ["bin/vnhost", f"{LIB}/libMirlVorn.so.1.0.0", f"{LIB}/libMirlVnUI.so.1.0.0",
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
            ("module", "vnhost", "lib", "client")]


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


def test_install_puts_exactly_the_run_time_and_development_files_in_place(prefix):
    # Nothing of the test variant of the module, the probe and client
    # modules or the test programs.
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


def assert_record_matches(site):
    """RECORD lists every file of the distribution once, with the digest and
    size of the file as installed (after stripping), and itself without."""
    rows = list(csv.reader((site / DIST_INFO / "RECORD").read_text().splitlines()))
    assert sorted(path for path, _, _ in rows) == sorted(PYTHON_FILES)
    for path, digest, size in rows:
        if path == f"{DIST_INFO}/RECORD":
            assert (digest, size) == ("", "")
            continue
        data = (site / path).read_bytes()
        expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert (digest, size) == (f"sha256={expected}", str(len(data))), path


def test_the_installed_record_matches_the_installed_files(prefix):
    assert_record_matches(prefix / SITE)


def test_the_distribution_requires_pyside2_and_shiboken2_of_the_build(prefix, tmp_path):
    code = "import importlib.metadata as m; print('\\n'.join(m.requires('VnMessageUI')))"
    result = subprocess.run([PYTHON, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=60,
                            env=clean_env(PYTHONPATH=str(prefix / SITE)))
    assert result.returncode == 0, result.stderr
    minor = int(PySide2.__version_info__[1])
    assert result.stdout.splitlines() == [f"PySide2 >=5.{minor}, <5.{minor + 1}",
                                          f"shiboken2 >=5.{minor}, <5.{minor + 1}"]


# Misuse of the dialog helper that mypy sees only with its stub package.
DIALOGS_MISUSE = """\
import vnmessageui_dialogs
vnmessageui_dialogs.no_such_helper()
vnmessageui_dialogs.answer_file_dialog()
"""


@needs_mypy
def test_mypy_checks_scripts_that_use_the_installed_dialog_helper(prefix, tmp_path):
    script = tmp_path / "dialogs_misuse.py"
    script.write_text(DIALOGS_MISUSE)
    result = run_mypy(tmp_path, [script], pythonpath=prefix / SITE)
    assert "missing library stubs or py.typed" not in result.stdout, result.stdout
    assert f'{script.name}:2: error: Module has no attribute "no_such_helper"' in result.stdout, result.stdout
    assert f"{script.name}:3: error: " in result.stdout, result.stdout


needs_pkg_config = pytest.mark.skipif(shutil.which("pkg-config") is None,
                                      reason="pkg-config is not installed (./run deps installs it)")


def resolved(flags, option):
    """The paths of the flags that start with option (-I, -L), symbolic links and ".." resolved."""
    return [os.path.realpath(flag[len(option):]) for flag in flags if flag.startswith(option)]


@needs_pkg_config
def test_pkg_config_gives_the_prefixs_headers_and_libraries(prefix):
    env = clean_env(PKG_CONFIG_PATH=str(prefix / LIB / "pkgconfig"))

    def query(*args):
        result = subprocess.run(["pkg-config", *args, "vnmessageui"], capture_output=True, text=True,
                                timeout=60, env=env)
        assert result.returncode == 0, result.stderr
        return result.stdout.split()

    assert query("--modversion") == [VERSION]
    assert str(prefix / "include/VnMessageUI") in resolved(query("--cflags-only-I"), "-I")
    libs = query("--libs-only-L", "--libs-only-l")
    assert str(prefix / LIB) in resolved(libs, "-L")
    assert {"-lMirlVnUI", "-lMirlVorn"} <= set(libs)
    assert [os.path.realpath(path) for path in query("--variable=typesystemdir")] == [
        str(prefix / "share/VnMessageUI/typesystems")]


PKG_CONFIG_PROGRAM = """\
#include <VnMessageUI.h>
#include <vnmessageui_python.h>

int main()
{
    return vnutil::VnMessage::levelName(vnutil::VnMessage::Error) == "error" && SBK_VNMESSAGEUI_IDX == 0 ? 0 : 1;
}
"""


@needs_pkg_config
def test_a_cpp_program_builds_and_links_with_pkg_config_flags(prefix, tmp_path):
    # Through the libraries' development links, which only the development files hold.
    env = clean_env(PKG_CONFIG_PATH=str(prefix / LIB / "pkgconfig"))
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "vnmessageui"], capture_output=True, text=True,
                           timeout=60, env=env, check=True).stdout.split()
    source = tmp_path / "program.cpp"
    source.write_text(PKG_CONFIG_PROGRAM)
    program = tmp_path / "program"
    compiled = subprocess.run(["c++", "-std=c++17", "-fPIC", str(source), "-o", str(program), *flags],
                              capture_output=True, text=True, timeout=120, env=env)
    assert compiled.returncode == 0, compiled.stderr
    ran = subprocess.run([str(program)], capture_output=True, text=True, timeout=60,
                         env=clean_env(LD_LIBRARY_PATH=str(prefix / LIB)))
    assert ran.returncode == 0, ran.stdout + ran.stderr


# A project that only asks the CMake package what it gives.
PACKAGE_QUERY = """\
cmake_minimum_required(VERSION 3.20)
project(query LANGUAGES CXX)
find_package(VnMessageUI ${WANTED} REQUIRED)
foreach(target VnMessageUI::MirlVnUI VnMessageUI::MirlVorn VnMessageUI::Client Shiboken2::shiboken2)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "no target ${target}")
  endif()
endforeach()
get_target_property(location VnMessageUI::MirlVnUI LOCATION)
foreach(name INCLUDE_DIR TYPESYSTEM_DIR PYTHONPATH)
  message(STATUS "found ${name}=${VnMessageUI_${name}}")
endforeach()
message(STATUS "found LIBRARY=${location}")
message(STATUS "found SUFFIX=${VnMessageUI_PYTHON_EXTENSION_SUFFIX}")
"""


def query_package(prefix, tmp_path, wanted):
    project = tmp_path / f"query-{wanted}"
    project.mkdir()
    (project / "CMakeLists.txt").write_text(PACKAGE_QUERY)
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "CMAKE_PREFIX_PATH")}
    return subprocess.run(["cmake", "-S", str(project), "-B", str(project / "build"), f"-DWANTED={wanted}",
                           f"-DCMAKE_PREFIX_PATH={prefix}", f"-DPython3_EXECUTABLE={PYTHON}"],
                          capture_output=True, text=True, timeout=120, env=env)


def test_the_cmake_package_gives_its_targets_and_the_prefixs_paths(prefix, tmp_path):
    # The paths are the prefix's, though Shiboken2's and PySide2's packages,
    # which it loads, redefine the helpers that compute them.
    result = query_package(prefix, tmp_path, VERSION)
    assert result.returncode == 0, result.stdout + result.stderr
    found = dict(line.split("found ", 1)[1].split("=", 1) for line in result.stdout.splitlines()
                 if line.startswith("-- found "))
    assert {name: os.path.realpath(path) for name, path in found.items() if name != "SUFFIX"} == {
        "INCLUDE_DIR": str(prefix / "include/VnMessageUI"),
        "TYPESYSTEM_DIR": str(prefix / "share/VnMessageUI/typesystems"),
        "PYTHONPATH": str(prefix / SITE),
        "LIBRARY": str(prefix / LIB / "libMirlVnUI.so.1.0.0"),
    }
    assert found["SUFFIX"] == EXT


def test_the_cmake_package_refuses_another_minor_version(prefix, tmp_path):
    major, minor = VERSION.split(".")[:2]
    result = query_package(prefix, tmp_path, f"{major}.{int(minor) + 1}")
    assert result.returncode != 0
    assert "VnMessageUI" in result.stderr and "version" in result.stderr, result.stderr


# The tests' client module (tests/client), built as another project would:
# a copy of its sources, find_package(VnMessageUI) from the prefix alone.
CLIENT_SOURCES = ROOT / "tests" / "client"
CLIENT_CHECK = """
import VnMessageUI, vnclient
from PySide2 import QtCore, QtWidgets
app = QtWidgets.QApplication([])
class Sub(VnMessageUI.VnMessageUI):
    def sizeHint(self):
        return QtCore.QSize(3, 4)
router, sub = vnclient.LogRouter(), Sub()
router.setTarget(sub)
assert router.target() is sub and router.hintOf(sub) == QtCore.QSize(3, 4)
assert type(router.makeRoutedLog("r", sub)) is vnclient.RoutedLog
print("module", VnMessageUI.__file__)
print("client", vnclient.__file__)
for lib in sorted({p for p in open("/proc/self/maps").read().split() if "libMirl" in p}):
    print("lib", lib)
"""


def build_client(prefix, sources, build, *cmake_args):
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "CMAKE_PREFIX_PATH")}
    configure = subprocess.run(
        ["cmake", "-S", str(sources), "-B", str(build), "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}",
         f"-DPython3_EXECUTABLE={PYTHON}",
         *([f"-DCMAKE_CXX_COMPILER_LAUNCHER={shutil.which('ccache')}"] if shutil.which("ccache") else []),
         *cmake_args],
        capture_output=True, text=True, timeout=120, env=env)
    assert configure.returncode == 0, configure.stdout + configure.stderr
    built = subprocess.run(["cmake", "--build", str(build)], capture_output=True, text=True, timeout=300, env=env)
    assert built.returncode == 0, built.stdout + built.stderr


def assert_client_builds_and_runs(prefix, tmp_path):
    sources = tmp_path / "client-src"
    shutil.copytree(CLIENT_SOURCES, sources)
    build = tmp_path / "client-build"
    build_client(prefix, sources, build)
    # Nothing of this source or build tree went into the client.
    cache = (build / "CMakeCache.txt").read_text()
    assert str(BUILD_DIR) not in cache and str(ROOT / "vnui") not in cache
    result = subprocess.run([PYTHON, "-c", CLIENT_CHECK], cwd=tmp_path, capture_output=True, text=True,
                            timeout=60, env=clean_env(PYTHONPATH=f"{prefix / SITE}:{build}"))
    assert result.returncode == 0, result.stdout + result.stderr
    loaded = loaded_from(result.stdout)
    assert ["client", str(next(build.glob("vnclient*.so")))] in [[k, os.path.realpath(p)] for k, p in loaded]
    assert_all_loaded_from("\n".join(line for line in result.stdout.splitlines()
                                      if not line.startswith("client ")), prefix)


@pytest.mark.timeout(400)
def test_a_client_module_builds_against_the_prefix_with_find_package(prefix, tmp_path):
    assert_client_builds_and_runs(prefix, tmp_path)


def renamed_client(sources, suffix):
    """A copy of the client's sources as another project's: its module and
    classes carry `suffix` (vnclienta, LogRouterA, RoutedLogA)."""
    shutil.copytree(CLIENT_SOURCES, sources)
    (sources / "typesystem_vnclient.xml").rename(sources / f"typesystem_vnclient{suffix}.xml")
    for path in sources.iterdir():
        text = path.read_text()
        for old, new in [("vnclient", f"vnclient{suffix}"), ("VNCLIENT", f"VNCLIENT{suffix.upper()}"),
                         ("LogRouter", f"LogRouter{suffix.upper()}"), ("RoutedLog", f"RoutedLog{suffix.upper()}"),
                         ("logrouter_wrapper", f"logrouter{suffix}_wrapper"),
                         ("routedlog_wrapper", f"routedlog{suffix}_wrapper")]:
            text = text.replace(old, new)
        path.write_text(text)
    return sources


TWO_CLIENTS_CHECK = """
import gc
import VnMessageUI, vnclienta, vnclientb
from PySide2 import QtCore, QtWidgets
app = QtWidgets.QApplication([])
class Sub(VnMessageUI.VnMessageUI):
    def sizeHint(self):
        return QtCore.QSize(3, 4)
parent = QtWidgets.QWidget()
sub = Sub(parent)
routers = [vnclienta.LogRouterA(), vnclientb.LogRouterB()]
for router in routers:
    router.setTarget(sub)
    assert router.target() is sub and router.hintOf(sub) == QtCore.QSize(3, 4)
    assert router.route(1, type(router).__name__)
    assert type(router.makeLog()) is VnMessageUI.VnMessageUI
    assert router.describeSettings({"n": 1}) == ["n=1"]
# A widget one client made, handed to the other, and the other way round.
made_a = routers[0].makeRoutedLogA("a", parent)
made_b = routers[1].makeRoutedLogB("b", parent)
assert type(made_a) is vnclienta.RoutedLogA and type(made_b) is vnclientb.RoutedLogB
routers[1].setTarget(made_a)
routers[0].setTarget(made_b)
assert routers[1].target() is made_a and routers[0].target() is made_b
assert routers[1].describeVia(made_a) == "RoutedLogA" and routers[0].describeVia(made_b) == "RoutedLogB"
routers[1].adopt(routers[0].makeLog())
routers[1].deleteAdopted()
del parent
gc.collect()
assert vnclienta.RoutedLogA.liveCount() == vnclientb.RoutedLogB.liveCount() == 0
print("ok")
"""


@pytest.mark.timeout(400)
def test_two_clients_built_with_other_flags_work_side_by_side(prefix, tmp_path):
    """Binding modules of two projects, one -O0 in C++17, one -O2 with hidden
    symbols in C++20, loaded in one process with ours and passing widgets
    between them."""
    flags = {"a": ["-DCMAKE_CXX_STANDARD=17", "-DCMAKE_CXX_FLAGS=-O0"],
             "b": ["-DCMAKE_CXX_STANDARD=20", "-DCMAKE_CXX_FLAGS=-O2 -fvisibility=hidden -fvisibility-inlines-hidden"]}
    for suffix, args in flags.items():
        build_client(prefix, renamed_client(tmp_path / f"src-{suffix}", suffix), tmp_path / f"build-{suffix}", *args)
    path = ":".join([str(prefix / SITE), str(tmp_path / "build-a"), str(tmp_path / "build-b")])
    result = subprocess.run([PYTHON, "-c", TWO_CLIENTS_CHECK], cwd=tmp_path, capture_output=True, text=True,
                            timeout=60, env=clean_env(PYTHONPATH=path))
    assert result.returncode == 0 and result.stdout.split() == ["ok"], result.stdout + result.stderr


# ---------------------------------------------------------------------------
# The Debian package

needs_dpkg = pytest.mark.skipif(shutil.which("dpkg-deb") is None,
                                reason="dpkg-deb is not installed: no Debian package to check")


@pytest.fixture(scope="module")
def debs(tmp_path_factory):
    """The packages cpack makes: {"vnmessageui": path, "vnmessageui-dev": path, "vnmessageui-doc": path}."""
    out = tmp_path_factory.mktemp("deb")
    tools = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    result = subprocess.run(["cpack", "-G", "DEB", "--config", str(BUILD_DIR / "CPackConfig.cmake"),
                             "-B", str(out)], capture_output=True, text=True, timeout=120, env=tools)
    assert result.returncode == 0, result.stdout + result.stderr
    packages = {path.name.split("_")[0]: path for path in out.glob("*.deb")}
    assert set(packages) == {"vnmessageui", "vnmessageui-dev", "vnmessageui-doc"}, packages
    return packages


@pytest.fixture(scope="module")
def deb(debs):
    """The run-time package."""
    return debs["vnmessageui"]


@pytest.fixture(scope="module")
def unpacked(debs, tmp_path_factory):
    """Both packages unpacked into one root, as dpkg would install them."""
    root = tmp_path_factory.mktemp("unpacked") / "root"
    for package in debs.values():
        subprocess.run(["dpkg-deb", "-x", str(package), str(root)], check=True, timeout=60)
    return root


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
@pytest.mark.parametrize("package, files", [("vnmessageui", RUNTIME), ("vnmessageui-dev", DEV)])
def test_each_package_holds_its_files_under_usr(debs, package, files):
    assert deb_files(debs[package]) == {f"usr/{path}" for path in files | PACKAGE_ONLY[package]}


def install_table_column(index):
    """The cells of one column of the README's install table, one per row."""
    section = (ROOT / "README.md").read_text(encoding="utf-8").split("## Install\n", 1)[1].split("\n## ", 1)[0]
    table = next(paragraph for paragraph in section.split("\n\n") if paragraph.startswith("| Installed"))
    return [row.strip("|").split("|")[index] for row in table.splitlines()[2:]]


def documented_package_paths():
    """(package, directory or file) for each place the README's install table
    names in its Debian package column ("`vnmessageui-dev`: `/usr/include/VnMessageUI/`")."""
    places = []
    for cell in install_table_column(2):
        package, paths = re.fullmatch(r"\s*`([\w-]+)`: (.*)", cell).groups()
        places += [(package, path) for path in re.findall(r"`(/[^`]*)`", paths)]
    return places


@needs_dpkg
def test_the_packages_hold_files_where_the_readme_says(debs):
    places = documented_package_paths()
    assert {package for package, _ in places} == set(debs)
    for package, path in places:
        prefix = path.lstrip("/").replace("\u2026", "")
        assert any(file.startswith(prefix) for file in deb_files(debs[package])), (package, path)


@needs_dpkg
def test_the_doc_package_holds_the_site_with_debians_scripts_and_styles(debs, tmp_path):
    html = "usr/share/doc/vnmessageui-doc/html"
    built = BUILD_DIR / "docs" / "html"
    site = {f"{html}/{path}" for path in files_under(built) if path != ".buildinfo"}
    assert deb_files(debs["vnmessageui-doc"]) == site | {
        "usr/share/doc/vnmessageui-doc/copyright", "usr/share/doc/vnmessageui-doc/changelog.gz",
        "usr/share/doc-base/vnmessageui-doc"}
    assert f"{html}/docs/api.html" in site and f"{html}/index.html" in site
    # The scripts and the stylesheet linked to Debian's are, on this system, the very
    # ones put into the site.
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(debs["vnmessageui-doc"]), str(root)], check=True, timeout=60)
    links = [path for path in (root / html / "_static").iterdir() if path.is_symlink()]
    assert {link.name for link in links} >= {"doctools.js", "searchtools.js", "jquery.js", "normalize.css"}
    for link in links:
        target = os.readlink(link)
        assert not target.startswith("/"), target
        # Where the link points, not where Debian's own links lead on from there.
        system = pathlib.Path(os.path.normpath(pathlib.Path("/") / html / "_static" / target))
        assert str(system).startswith("/usr/share/javascript/"), target
        assert system.read_bytes() == (built / "_static" / link.name).read_bytes(), link.name
    assert deb_field(debs["vnmessageui-doc"], "Architecture") == "all"
    assert deb_field(debs["vnmessageui-doc"], "Section") == "doc"
    assert re.fullmatch(r"libjs-sphinxdoc \(>= [\d.]+\), node-normalize\.css",
                        deb_field(debs["vnmessageui-doc"], "Depends"))


@needs_dpkg
def test_deb_puts_the_designer_plugin_where_debians_qt_looks(deb):
    plugin_dir = QLibraryInfo.location(QLibraryInfo.PluginsPath) + "/designer"
    assert f"{plugin_dir}/libvnmessageuiplugin.so".lstrip("/") in deb_files(deb)


@needs_dpkg
@pytest.mark.parametrize("package, section", [("vnmessageui", "python"), ("vnmessageui-dev", "libdevel")])
def test_deb_control_fields(debs, package, section):
    deb = debs[package]
    assert deb_field(deb, "Package") == package
    assert deb_field(deb, "Version") == VERSION
    assert deb_field(deb, "Section") == section
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          timeout=60).stdout.strip()
    assert deb_field(deb, "Architecture") == arch
    assert deb_field(deb, "Maintainer")
    synopsis, *long_description = deb_field(deb, "Description").splitlines()
    assert synopsis and long_description and synopsis.strip() != long_description[0].strip()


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


@needs_dpkg
def test_the_dev_package_needs_the_run_time_package_of_its_version_and_the_tools_to_build(debs):
    groups = dependencies(debs["vnmessageui-dev"])
    assert [("vnmessageui", "=", VERSION)] in groups
    names = {name for group in groups for name, _, _ in group}
    assert {"libshiboken2-dev", "shiboken2", "libpyside2-dev", "qtbase5-dev", "python3-dev"} <= names


def installed_version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f", "${Status} ${Version}", package],
                            capture_output=True, text=True, timeout=60)
    fields = result.stdout.split()
    return fields[-1] if result.returncode == 0 and fields[:3] == ["install", "ok", "installed"] else None


@needs_dpkg
@pytest.mark.parametrize("package", ["vnmessageui", "vnmessageui-dev", "vnmessageui-doc"])
def test_deb_dependencies_are_satisfied_by_this_debian(debs, package):
    # The system that built it has everything the package needs: the names are
    # real Debian packages and the versions match (the run-time package, which
    # the -dev package names, is the one just built).
    built = {"vnmessageui": VERSION}
    for group in dependencies(debs[package]):
        def satisfied(name, relation, version):
            have = built.get(name) or installed_version(name)
            if have is None or relation is None:
                return have is not None
            op = {"<<": "lt", "<=": "le", "=": "eq", ">=": "ge", ">>": "gt"}[relation]
            return subprocess.run(["dpkg", "--compare-versions", have, op, version],
                                  timeout=60).returncode == 0
        assert any(satisfied(*alternative) for alternative in group), group


def control_file(deb, name, tmp_path):
    out = tmp_path / "control"
    subprocess.run(["dpkg-deb", "-e", str(deb), str(out)], check=True, timeout=60)
    path = out / name
    return path.read_text() if path.exists() else None


@needs_dpkg
def test_the_libraries_have_shlibs_and_the_ldconfig_trigger(deb, tmp_path):
    shlibs = control_file(deb, "shlibs", tmp_path)
    assert shlibs and {line.split()[0] for line in shlibs.splitlines()} == {"libMirlVnUI", "libMirlVorn"}
    assert all(line.split()[1:3] == ["1", "vnmessageui"] for line in shlibs.splitlines()), shlibs
    assert control_file(deb, "triggers", tmp_path).split() == ["activate-noawait", "ldconfig"]
    # dpkg's trigger updates the linker cache: no maintainer script runs ldconfig.
    for script in ("postinst", "postrm"):
        assert "ldconfig" not in (control_file(deb, script, tmp_path) or "")


needs_lintian = pytest.mark.skipif(shutil.which("lintian") is None,
                                   reason="lintian is not installed (./run deps installs it)")


@needs_lintian
def test_lintian_finds_no_errors_or_warnings_in_the_packages(debs):
    result = subprocess.run(["lintian", "--tag-display-limit", "0", *map(str, debs.values())],
                            capture_output=True, text=True, timeout=240)
    complaints = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
    assert not complaints, result.stdout
    assert result.returncode == 0, result.stdout + result.stderr


@needs_dpkg
def test_packaged_modules_import_from_the_unpacked_tree(unpacked, tmp_path):
    assert_imports_from(unpacked / "usr", tmp_path)
    assert_designer_plugin_loads_from(unpacked / "usr", tmp_path)


@needs_dpkg
def test_the_packaged_record_matches_the_packaged_files(unpacked):
    assert_record_matches(unpacked / "usr" / SITE)


@needs_dpkg
@pytest.mark.timeout(400)
def test_a_client_module_builds_against_the_unpacked_packages(unpacked, tmp_path):
    assert_client_builds_and_runs(unpacked / "usr", tmp_path)


# --- the packaging build: BUILD_TESTING=OFF builds what is installed, no test instrument or benchmark ---

def linked_outputs(build_dir):
    """What a configured build tree links: the outputs of its link steps, relative to it."""
    result = subprocess.run(["ninja", "-C", str(build_dir), "-t", "targets", "all"],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return {line.split(":", 1)[0] for line in result.stdout.splitlines() if "LINKER__" in line}


PRODUCT_OUTPUTS = {
    "lib/libMirlVorn.so.1.0.0", "lib/libMirlVnUI.so.1.0.0", f"python/VnMessageUI{EXT}", f"python/vnhost{EXT}",
    f"python/_vnmessageui_logging{EXT}", "bin/vnhost", "plugins/designer/libvnmessageuiplugin.so",
    "vnui/host/libvnhost_state.a", "vnui/designer/libvnmessageui_designer_static.a",
}


def test_a_build_without_testing_links_the_product_and_no_test_instrument(tmp_path):
    configured = subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(tmp_path), "-G", "Ninja", f"-DPython3_EXECUTABLE={PYTHON}",
         "-DBUILD_TESTING=OFF"], capture_output=True, text=True, timeout=120)
    assert configured.returncode == 0, configured.stdout + configured.stderr
    assert linked_outputs(tmp_path) == PRODUCT_OUTPUTS
    # The development build links the product and the instruments: the C++
    # tests, the probe and client modules, the module's failing variant, the
    # benchmarks' modules.
    development = linked_outputs(BUILD_DIR)
    assert PRODUCT_OUTPUTS | {f"tests/failing-python/VnMessageUI{EXT}", f"probes/vnprobe{EXT}",
                              f"tests/client/vnclient{EXT}", "bin/test_vnmessageui_internals",
                              f"bench/vnbench{EXT}", f"bench/vnlogbench{EXT}"} <= development
