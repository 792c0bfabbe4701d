"""Shared fixtures: one QApplication for the session, the build tree, and a
helper to run Python code in a fresh interpreter."""
import faulthandler
import gc
import os
import pathlib
import subprocess
import tempfile
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("VNUI_BUILD_DIR", ROOT / "build"))
PYTHON_DIR = BUILD_DIR / "python"
PYTHON = "/usr/bin/python3"

# The soaks run in a short form unless VNUI_SOAK=full (./run test --soak).
SOAK_FULL = os.environ.get("VNUI_SOAK") == "full"
# Set by ./run test --asan: sanitizer allocators keep freed memory for a while.
SANITIZED = os.environ.get("VNUI_SANITIZED") == "1"

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
# The host keeps its settings under the user's config dir: never the real one in tests.
os.environ["XDG_CONFIG_HOME"] = tempfile.mkdtemp(prefix="vnui-test-config-")
if str(PYTHON_DIR) not in sys.path:
    sys.path.insert(0, str(PYTHON_DIR))

from PySide2 import QtWidgets  # noqa: E402

_app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "soak: long-running leak and thread soak; a twentieth of its work unless VNUI_SOAK=full")
    config.addinivalue_line(
        "markers", "alone: needs the machine to itself (soaks, races with the clock); "
        "./run test runs these after the parallel run, one by one")
    # Where the hard stop prints: the terminal, not a test's captured output.
    global _hard_stop_stream
    _hard_stop_stream = os.fdopen(os.dup(sys.__stderr__.fileno()), "w")


def pytest_unconfigure(config):
    if _hard_stop_stream is not None:
        _hard_stop_stream.close()


# The instrumented build runs everything several times slower.
TIME_FACTOR = 4 if SANITIZED else 1
# pytest-timeout's timer is a Python thread, which cannot run while a stuck
# call holds the interpreter lock; faulthandler's C watchdog can, a little
# later: it prints every thread's stack and ends the process.
HARD_STOP_GRACE = 30
_hard_stop_stream = None


def time_limit(item):
    """The test's time limit in seconds: its timeout mark, else --timeout, else the suite's."""
    marker = item.get_closest_marker("timeout")
    if marker and marker.args:
        return float(marker.args[0])
    return float(item.config.getoption("timeout", None) or item.config.getini("timeout") or 0)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    limit = time_limit(item)
    if limit > 0:
        faulthandler.dump_traceback_later(limit + HARD_STOP_GRACE, exit=True, file=_hard_stop_stream)
    try:
        yield
    finally:
        faulthandler.cancel_dump_traceback_later()


# Under the sanitizers these would check nothing the plain run does not.
NOT_UNDER_SANITIZERS = {
    "test_install.py": "packaging copies the same files as the plain run; checked there",
    "test_bench_smoke.py": "benchmarks of an instrumented build say nothing; checked in the plain run",
}


def pytest_collection_modifyitems(config, items):
    for item in items:
        if item.get_closest_marker("soak"):
            item.add_marker(pytest.mark.alone)
        if TIME_FACTOR != 1 and time_limit(item) > 0:
            item.add_marker(pytest.mark.timeout(time_limit(item) * TIME_FACTOR), append=False)
        reason = NOT_UNDER_SANITIZERS.get(item.path.name) if SANITIZED else None
        if reason:
            item.add_marker(pytest.mark.skip(reason=reason))


def soak_size(full):
    """How much of a soak's work to do: all of it with VNUI_SOAK=full, else a twentieth."""
    return full if SOAK_FULL else max(1, full // 20)


def delete_cpp(obj):
    """Deletes the C++ object behind a QObject (or QPoint) from C++; its Python
    object becomes invalid. Tests use this, never shiboken2.delete(), which in
    this Shiboken2 build reads an uninitialized flag and can destroy the
    QApplication instead."""
    import vnhost
    from PySide2 import QtCore
    if isinstance(obj, QtCore.QPoint):
        vnhost.delete_point(obj)
    else:
        vnhost.delete_qobject(obj)


def join_all(threads, timeout=60):
    """Joins the threads, failing with their names if any is still running
    after `timeout` seconds in all."""
    import time
    deadline = time.monotonic() + timeout
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()))
    stuck = [thread.name for thread in threads if thread.is_alive()]
    assert not stuck, f"threads still running after {timeout} s: {stuck}"


@pytest.fixture(autouse=True)
def collect_garbage_after_the_test():
    """Widgets a test left in reference cycles are deleted here, between tests,
    not by a garbage collection that happens to run inside a later test's
    Qt call (one that walks the top-level windows, say)."""
    yield
    gc.collect()


@pytest.fixture(scope="session")
def qapp():
    return _app


@pytest.fixture(scope="session")
def build_dir():
    return BUILD_DIR


def run_python(code, *, extra_path=(), env=None, timeout=60):
    """Runs code in a fresh /usr/bin/python3 with the built modules on its path."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    path = [str(p) for p in extra_path] + [str(PYTHON_DIR)]
    full_env["PYTHONPATH"] = os.pathsep.join(path)
    full_env.setdefault("QT_QPA_PLATFORM", "offscreen")
    return subprocess.run([PYTHON, "-c", code], env=full_env, capture_output=True, text=True,
                          timeout=timeout)


@pytest.fixture(scope="session")
def python_runner():
    return run_python


VNHOST = BUILD_DIR / "bin" / "vnhost"


def run_vnhost(*args, env=None, timeout=60, cwd=None):
    """Runs the host program (offscreen unless args say otherwise)."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    full_env.setdefault("QT_QPA_PLATFORM", "offscreen")
    return subprocess.run([str(VNHOST), *map(str, args)], env=full_env, capture_output=True,
                          text=True, timeout=timeout, cwd=cwd)
