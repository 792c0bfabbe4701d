"""The wheel and `pip install` into a virtual environment: built by setup.py
from the suite's own build tree (VNUI_CMAKE_BUILD_DIR), installed into a venv
made with --system-site-packages (PySide2 comes from Debian), used from the
venv's python and its vnhost, and uninstalled without a trace. The build from
source (`pip install .`, configuring and compiling a tree of its own) runs
with --soak."""
import base64
import csv
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import zipfile

import pytest

from conftest import BUILD_DIR, PYTHON, ROOT, SOAK_FULL
from test_install import (DIST_INFO, RUNTIME, SITE, VERSION, WHERE_FROM, assert_all_loaded_from, clean_env,
                          install_table_column)

TAG = f"cp{sys.version_info.major}{sys.version_info.minor}"
TAGS = f"{TAG}-{TAG}-{sysconfig.get_platform().replace('-', '_')}"  # cp311-cp311-linux_x86_64
WHEEL_NAME = f"VnMessageUI-{VERSION}-{TAGS}.whl"
DATA = f"VnMessageUI-{VERSION}.data/data"
WHEEL_DIST_INFO = {f"{DIST_INFO}/{name}" for name in ("METADATA", "WHEEL", "top_level.txt", "RECORD")}
MODULES = ["VnMessageUI", "vnhost", "vnmessageui_logging", "vnmessageui_dialogs"]
# pip without an index (none is reachable) and without asking for its own updates.
PIP_ENV = {"PIP_NO_INDEX": "1", "PIP_DISABLE_PIP_VERSION_CHECK": "1", "PIP_NO_INPUT": "1"}


def expected_wheel_files():
    """The prefix install's run-time files (test_install.RUNTIME) as the wheel
    holds them: the site directory's at the top, the rest under the data
    directory; the wheel's own dist-info in place of the prefix's."""
    files = set(WHEEL_DIST_INFO)
    for path in RUNTIME:
        if path.startswith(f"{SITE}/{DIST_INFO}/"):
            continue
        files.add(path[len(SITE) + 1:] if path.startswith(SITE + "/") else f"{DATA}/{path}")
    return files


def build_wheel(out, env=None, timeout=240):
    tools = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    result = subprocess.run([PYTHON, "-m", "build", "--wheel", "--no-isolation", "-o", str(out), str(ROOT)],
                            capture_output=True, text=True, timeout=timeout, env={**tools, **(env or {})})
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-4000:]
    wheels = list(out.glob("*.whl"))
    assert [w.name for w in wheels] == [WHEEL_NAME], wheels
    return wheels[0]


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """The wheel, from the suite's build tree: install and packaging only,
    each test process with its own intermediate directory."""
    out = tmp_path_factory.mktemp("wheel")
    return build_wheel(out, env={"VNUI_CMAKE_BUILD_DIR": str(BUILD_DIR), "VNUI_WHEEL_BUILD_DIR": str(out / "build")})


def tree(root):
    """Every file, link and directory under root, relative to it; byte code left out."""
    return {str(p.relative_to(root)) for p in root.rglob("*") if "__pycache__" not in p.parts}


def make_venv(path):
    subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", str(path)], check=True, timeout=120,
                   env=clean_env())
    return path


def pip(venv, *args, timeout=240):
    result = subprocess.run([str(venv / "bin" / "pip"), *args], capture_output=True, text=True, timeout=timeout,
                            env=clean_env(**PIP_ENV))
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-4000:]
    return result.stdout


def venv_site(venv):
    return venv / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "site-packages"


def add_venv_only_package(venv):
    """A package that only this venv has, for vnhost's scripts to import."""
    package = venv_site(venv) / "only_in_this_venv"
    package.mkdir()
    (package / "__init__.py").write_text("WHERE = __file__\n")


# The modules, the host libraries and the stubs' packages, found from the venv.
IMPORT_ALL = WHERE_FROM + """
import importlib, importlib.metadata, sys
for name in %r:
    module = importlib.import_module(name)
    if hasattr(module, "__file__"):  # vnhost is built into the vnhost program
        print("module", module.__file__)
print("module", importlib.import_module("_vnmessageui_logging").__file__)
print("version", importlib.metadata.version("vnmessageui"), VnMessageUI.__version__)
print("prefix", sys.prefix)
""" % MODULES


def assert_installed_into(venv, output):
    assert_all_loaded_from(output, venv)
    lines = dict(line.split(" ", 1) for line in output.splitlines() if line.startswith(("version ", "prefix ")))
    assert lines["version"].split() == [VERSION, VERSION], output
    assert lines["prefix"] == str(venv), output


@pytest.fixture(scope="module")
def installed(wheel, tmp_path_factory):
    """A fresh venv, its listing before, and the wheel installed into it."""
    venv = make_venv(tmp_path_factory.mktemp("venv") / "v")
    before = tree(venv)
    output = pip(venv, "install", str(wheel))
    assert f"Successfully installed VnMessageUI-{VERSION}" in output, output
    return venv, before


def test_the_wheel_is_tagged_for_this_interpreter_and_platform(wheel):
    with zipfile.ZipFile(wheel) as archive:
        fields = archive.read(f"{DIST_INFO}/WHEEL").decode().splitlines()
    assert f"Tag: {TAGS}" in fields and "Root-Is-Purelib: false" in fields, fields


def test_the_wheel_holds_the_run_time_files_of_the_prefix_install(wheel):
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        modes = {info.filename: info.external_attr >> 16 for info in archive.infolist()}
    assert names == expected_wheel_files()
    assert modes[f"{DATA}/bin/vnhost"] & 0o111, oct(modes[f"{DATA}/bin/vnhost"])


def test_the_wheels_record_lists_every_file_with_its_digest(wheel):
    with zipfile.ZipFile(wheel) as archive:
        rows = list(csv.reader(io.StringIO(archive.read(f"{DIST_INFO}/RECORD").decode())))
        assert sorted(path for path, _, _ in rows) == sorted(archive.namelist())
        for path, digest, size in rows:
            if path == f"{DIST_INFO}/RECORD":
                assert (digest, size) == ("", "")
                continue
            data = archive.read(path)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            assert (digest, size) == (f"sha256={expected}", str(len(data))), path


def test_the_wheels_metadata_names_the_project_version_and_python(wheel):
    with zipfile.ZipFile(wheel) as archive:
        metadata = archive.read(f"{DIST_INFO}/METADATA").decode().split("\n\n", 1)[0].splitlines()
    fields = [line.split(": ", 1) for line in metadata]
    assert ["Name", "VnMessageUI"] in fields and ["Version", VERSION] in fields, metadata
    minor = sys.version_info.minor
    assert ["Requires-Python", f"<3.{minor + 1},>=3.{minor}"] in fields, metadata
    # Debian's PySide2 has no distribution metadata for pip to find: no
    # requirement names it.
    assert not [value for name, value in fields if name == "Requires-Dist"], metadata


def test_the_wheels_top_level_names_are_the_prefix_installs(wheel):
    with zipfile.ZipFile(wheel) as archive:
        names = archive.read(f"{DIST_INFO}/top_level.txt").decode().split()
    prefix = (ROOT / "cmake" / "dist-info" / "top_level.txt").read_text().split()
    assert sorted(names) == sorted(prefix) and {*MODULES, "_vnmessageui_logging"} <= set(names), names


def test_the_venv_tells_each_module_s_distribution(installed, tmp_path):
    venv, _ = installed
    check = ("import importlib.metadata as m; d = m.packages_distributions()\n"
             f"print(sorted(n for n in {MODULES!r} if d.get(n) != ['VnMessageUI']))")
    result = subprocess.run([str(venv / "bin" / "python"), "-c", check], cwd=tmp_path, capture_output=True,
                            text=True, timeout=60, env=clean_env())
    assert result.returncode == 0 and result.stdout.strip() == "[]", result.stdout + result.stderr


def test_the_venvs_python_imports_every_module_from_the_venv(installed, tmp_path):
    venv, _ = installed
    result = subprocess.run([str(venv / "bin" / "python"), "-c", IMPORT_ALL], cwd=tmp_path, capture_output=True,
                            text=True, timeout=60, env=clean_env())
    assert result.returncode == 0, result.stdout + result.stderr
    assert_installed_into(venv, result.stdout)
    assert sum(line.startswith("module ") for line in result.stdout.splitlines()) == 1 + len(MODULES) + 1


def test_the_venvs_vnhost_runs_scripts_with_the_venvs_packages(installed, tmp_path):
    venv, _ = installed
    add_venv_only_package(venv)
    script = tmp_path / "script.py"
    script.write_text(IMPORT_ALL + "import only_in_this_venv\nprint('only', only_in_this_venv.WHERE)\n"
                      "print('executable', sys.executable)\nvnhost.quit(0)\n")
    # Started by its path from elsewhere, with nothing of the venv on PATH.
    result = subprocess.run([str(venv / "bin" / "vnhost"), "--offscreen", str(script)], cwd=tmp_path,
                            capture_output=True, text=True, timeout=60,
                            env=clean_env(XDG_CONFIG_HOME=str(tmp_path / "config")))
    assert result.returncode == 0, result.stdout + result.stderr
    assert_installed_into(venv, result.stdout)
    assert f"only {venv_site(venv)}/only_in_this_venv/__init__.py" in result.stdout.splitlines()
    assert f"executable {venv}/bin/python3" in result.stdout.splitlines()


def test_the_venvs_designer_plugin_loads_the_venvs_libraries(installed, tmp_path):
    from test_install import QT_PLUGINS, assert_designer_plugin_loads_from
    venv, _ = installed
    assert (venv / QT_PLUGINS / "designer" / "libvnmessageuiplugin.so").is_file()
    assert_designer_plugin_loads_from(venv, tmp_path)


def test_the_readmes_wheel_column_names_where_the_venv_holds_the_files(installed):
    venv, before = installed
    ours = {venv / path for path in tree(venv) - before}
    places = [re.findall(r"`V/([^`]*)`", cell) for cell in install_table_column(3)]
    assert any(places) and not all(places)  # the development files are not in the wheel
    for paths in places:
        for path in paths:
            assert any(str(file).startswith(str(venv / path)) for file in ours if file.is_file()), path


def test_uninstall_removes_every_file_it_installed(wheel, tmp_path):
    venv = make_venv(tmp_path / "v")
    before = tree(venv)
    pip(venv, "install", str(wheel))
    # Byte code written by use goes too.
    subprocess.run([str(venv / "bin" / "python"), "-c", "import vnmessageui_dialogs, vnmessageui_logging"],
                   check=True, timeout=60, env=clean_env(), cwd=tmp_path)
    assert tree(venv) > before
    output = pip(venv, "uninstall", "-y", "vnmessageui")
    assert f"Successfully uninstalled VnMessageUI-{VERSION}" in output, output
    # pip leaves empty directories above those it removed (share/doc): no file.
    left = {path for path in tree(venv) - before if not (venv / path).is_dir() or (venv / path).is_symlink()}
    assert not left, sorted(left)
    assert not list(venv.rglob("*vnmessageui*")), list(venv.rglob("*vnmessageui*"))


@pytest.mark.alone
@pytest.mark.timeout(3600)
@pytest.mark.skipif(not SOAK_FULL, reason="builds the project from source (minutes); runs with ./run test --soak")
def test_pip_install_from_source_and_python_m_build_give_the_same_installation(tmp_path):
    """`pip install --no-build-isolation .` of a fresh copy of the sources
    (configure, compile, install: no build tree of the suite's), then the
    wheel `python3 -m build` makes of that copy, installed into another venv."""
    source = tmp_path / "src"
    shutil.copytree(ROOT, source, ignore=shutil.ignore_patterns("build*", ".git", "__pycache__", ".pytest_cache",
                                                                 ".hypothesis"))
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "VNUI_CMAKE_BUILD_DIR")}
    venv = make_venv(tmp_path / "v")
    result = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", str(source)],
                            capture_output=True, text=True, timeout=3000, env={**env, **PIP_ENV})
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-4000:]
    check = subprocess.run([str(venv / "bin" / "python"), "-c", IMPORT_ALL], cwd=tmp_path, capture_output=True,
                           text=True, timeout=60, env=clean_env())
    assert check.returncode == 0, check.stdout + check.stderr
    assert_installed_into(venv, check.stdout)
    # The same build tree, packed by python3 -m build: the same files as the
    # suite's wheel.
    out = tmp_path / "dist"
    built = subprocess.run([PYTHON, "-m", "build", "--wheel", "--no-isolation", "-o", str(out), str(source)],
                           capture_output=True, text=True, timeout=3000, env=env)
    assert built.returncode == 0, built.stdout[-4000:] + built.stderr[-4000:]
    with zipfile.ZipFile(out / WHEEL_NAME) as archive:
        assert set(archive.namelist()) == expected_wheel_files()
    other = make_venv(tmp_path / "other")
    pip(other, "install", str(out / WHEEL_NAME))
    assert tree(other) - tree(make_venv(tmp_path / "plain")) == tree(venv) - tree(make_venv(tmp_path / "plain2"))
