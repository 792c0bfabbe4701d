"""Shared fixtures: one QApplication for the session, the build tree, the
probe module, the widgets tests make and delete, and helpers to run Python
code in a fresh interpreter or in the host program."""
import faulthandler
import functools
import gc
import json
import os
import pathlib
import subprocess
import tempfile
import sys
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("VNUI_BUILD_DIR", ROOT / "build"))
PYTHON_DIR = BUILD_DIR / "python"
# The probe module (test instruments, never installed) lives apart from the product's modules.
PROBE_DIR = BUILD_DIR / "probes"
PYTHON = "/usr/bin/python3"

# The soaks run in a short form unless VNUI_SOAK=full (./run test --soak).
SOAK_FULL = os.environ.get("VNUI_SOAK") == "full"
# Set by ./run test --asan ("1") and --tsan ("thread"): sanitizer allocators
# keep freed memory for a while, and everything runs several times slower.
SANITIZED = os.environ.get("VNUI_SANITIZED") in ("1", "thread")
THREAD_SANITIZED = os.environ.get("VNUI_SANITIZED") == "thread"

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
# The host keeps its settings under the user's config dir: never the real one in tests.
os.environ["XDG_CONFIG_HOME"] = tempfile.mkdtemp(prefix="vnui-test-config-")
for _path in (PROBE_DIR, PYTHON_DIR):
    if str(_path) not in sys.path:
        sys.path.insert(0, str(_path))

import shiboken2  # noqa: E402
from PySide2 import QtCore, QtWidgets  # noqa: E402

_app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])

import VnMessageUI  # noqa: E402
import vnprobe  # noqa: E402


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
    "test_wheel.py": "the wheel packs the same files as the plain run's; a sanitized build is no "
                     "distribution (every process pip and the venv start would need the sanitizer's runtime)",
    "test_bench_smoke.py": "benchmarks of an instrumented build say nothing; checked in the plain run",
    "test_docs_site.py": "the site documents the same modules and stubs as the plain run's; built there",
}


# What the address sanitizer's runtime gets wrong.
NOT_UNDER_ADDRESS_SANITIZER = {
    "test_interpreter_lock.py::test_calls_while_the_interpreter_finalizes":
        "a thread that takes the lock while the interpreter ends is ended by pthread_exit, whose unwinding "
        "through instrumented frames makes GCC 12's libasan report a stack-buffer-overflow in its own "
        "sigaltstack interceptor (__asan_handle_no_return); checked in the plain and --tsan runs",
}


# What the thread sanitizer's runtime, preloaded into every process, changes.
NOT_UNDER_THREAD_SANITIZER = {
    "test_gui_thread.py::test_clearing_from_a_worker_side_by_side_with_pyside2[pyside2]":
        "PySide2 clearing a QTextEdit from a worker does not crash under the thread sanitizer's runtime; "
        "the plain and --asan runs show the crash",
    "test_host_app.py::test_the_form_example_stays_open_in_a_window_until_it_is_closed":
        "xvfb-run and Xvfb crash with the thread sanitizer's runtime preloaded; checked in the plain and --asan runs",
}


def pytest_collection_modifyitems(config, items):
    for item in items:
        if item.get_closest_marker("soak"):
            item.add_marker(pytest.mark.alone)
        if TIME_FACTOR != 1 and time_limit(item) > 0:
            item.add_marker(pytest.mark.timeout(time_limit(item) * TIME_FACTOR), append=False)
        reason = NOT_UNDER_SANITIZERS.get(item.path.name) if SANITIZED else None
        if THREAD_SANITIZED:
            reason = reason or NOT_UNDER_THREAD_SANITIZER.get(f"{item.path.name}::{item.name}")
        elif SANITIZED:
            reason = reason or NOT_UNDER_ADDRESS_SANITIZER.get(f"{item.path.name}::{item.name}")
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
    if isinstance(obj, QtCore.QPoint):
        vnprobe.delete_point(obj)
    else:
        vnprobe.delete_qobject(obj)


def refused_like_pyside2(theirs, ours, their_name, our_name):
    """Calls theirs() (a PySide2 method) and ours() (the same refusal of ours):
    both must raise TypeError, ours with PySide2's message under our method's
    dotted name. Returns our message."""
    with pytest.raises(TypeError) as their_error:
        theirs()
    with pytest.raises(TypeError) as our_error:
        ours()
    message = str(our_error.value)
    assert message == str(their_error.value).replace(their_name, our_name)
    return message


def delete_later(obj):
    """Deletes obj the Qt way: deleteLater(), then the deferred deletion runs."""
    obj.deleteLater()
    QtCore.QCoreApplication.sendPostedEvents(None, QtCore.QEvent.DeferredDelete)


def deleted_widget():
    """A PySide2 QWidget whose C++ object C++ has deleted."""
    widget = QtWidgets.QWidget()
    vnprobe.delete_qobject(widget)
    return widget


def live_widgets():
    """How many widgets exist. Garbage is collected first, so a widget that
    only a reference cycle kept alive does not count."""
    gc.collect()
    return len(QtWidgets.QApplication.allWidgets())


class Subclass(VnMessageUI.VnMessageUI):
    """A Python subclass that adds nothing."""


# Every way a VnMessageUI reaches Python: made by Python (a wrapper), by a
# Python subclass (a wrapper), or by the host (a plain VnMessageUI).
WIDGET_ORIGINS = {
    "python-made": lambda parent=None: VnMessageUI.VnMessageUI(parent),
    "subclass": lambda parent=None: Subclass(parent),
    "host-made": lambda parent=None: vnprobe.make_widget(parent),
}


@pytest.fixture
def parent(qapp):
    """A top-level widget that takes the test's widgets with it."""
    widget = QtWidgets.QWidget()
    yield widget
    if shiboken2.isValid(widget):
        vnprobe.delete_qobject(widget)


@pytest.fixture
def widgets(qapp):
    """Makes instances of throw-away subclasses, each with an empty list
    `args` for its overrides to record into; hides what is left afterwards."""
    made = []

    def make(base, **methods):
        widget = type("Overrides", (base,), methods)()
        widget.args = []
        made.append(widget)
        return widget

    yield make
    for widget in made:
        if shiboken2.isValid(widget):
            widget.hide()


def join_all(threads, timeout=60):
    """Joins the threads, failing with their names if any is still running
    after `timeout` seconds in all."""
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
    path = [str(p) for p in extra_path] + [str(PYTHON_DIR), str(PROBE_DIR)]
    full_env["PYTHONPATH"] = os.pathsep.join(path)
    full_env.setdefault("QT_QPA_PLATFORM", "offscreen")
    return subprocess.run([PYTHON, "-c", code], env=full_env, capture_output=True, text=True,
                          timeout=timeout)


META_OBJECT_SCRIPT = """
import json
from PySide2 import QtCore, QtWidgets
import VnMessageUI
meta, base = VnMessageUI.VnMessageUI.staticMetaObject, QtWidgets.QWidget.staticMetaObject
print(json.dumps({
    "methods": [[bytes(meta.method(i).name()).decode(),
                 "signal" if meta.method(i).methodType() == QtCore.QMetaMethod.Signal else "method",
                 i >= base.methodCount()] for i in range(meta.methodCount())],
    "properties": [[meta.property(i).name(), meta.property(i).typeName(), meta.property(i).isWritable(),
                    i >= base.propertyCount()] for i in range(meta.propertyCount())],
}))
"""


@functools.lru_cache(maxsize=None)
def widget_meta_object():
    """The class's meta-object as data: "methods" [name, "signal" or
    "method", declared by the widget itself], "properties" [name, C++ type,
    writable, declared by the widget itself]. Read in a fresh interpreter:
    in this one, tests that end Python-made parents leave the shared wrapper
    of staticMetaObject invalid (a known fault of PySide2 5.15)."""
    result = run_python(META_OBJECT_SCRIPT)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.fixture(scope="session")
def python_runner():
    return run_python


VNHOST = BUILD_DIR / "bin" / "vnhost"


def vnhost_env(env=None):
    """The environment of a host program run by a test: offscreen unless
    env says otherwise, its scripts able to import the probe module."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    full_env["PYTHONPATH"] = os.pathsep.join(
        [str(PROBE_DIR), *filter(None, [full_env.get("PYTHONPATH")])])
    full_env.setdefault("QT_QPA_PLATFORM", "offscreen")
    return full_env


def run_vnhost(*args, env=None, timeout=60, cwd=None):
    """Runs the host program (offscreen unless args say otherwise); its
    scripts can import the probe module."""
    return subprocess.run([str(VNHOST), *map(str, args)], env=vnhost_env(env), capture_output=True,
                          text=True, timeout=timeout, cwd=cwd)
