"""vnmessageui_logging: levelled entries into any VnMessageUI through its
message sink (shown, recorded and announced as the host's own entries are),
from many threads with nothing lost; saving without the dialog; and the
logging.Handler with its level mapping. It needs no vnhost."""
import logging
import os
import pathlib
import threading

import pytest
from PySide2 import QtCore

import VnMessageUI
import vnmessageui_logging as vnlog
import vnprobe

from conftest import WIDGET_ORIGINS, delete_cpp, join_all, run_python

THREADS, PER_THREAD = 16, 400


def drain(widget, count, timeout=60):
    """Delivers queued entries until the widget recorded `count` of them."""
    deadline = QtCore.QDeadlineTimer(timeout * 1000)
    while len(vnprobe.history_of(widget)) < count and not deadline.hasExpired():
        QtCore.QCoreApplication.processEvents(QtCore.QEventLoop.AllEvents, 50)
    history = vnprobe.history_of(widget)
    assert len(history) >= count, f"only {len(history)} of {count} entries arrived within {timeout} s"
    return history


@pytest.mark.parametrize("origin", sorted(WIDGET_ORIGINS))
def test_entries_are_levelled_recorded_and_announced(qapp, parent, origin):
    widget = WIDGET_ORIGINS[origin](parent)
    announced = []
    widget.messageLogged.connect(lambda level, text: announced.append((level, text)))
    for level, text in [(0, "d"), (1, "i"), (2, "w"), (3, "e"), (7, "seven")]:
        vnlog.log(widget, level, text, source="tool")
    vnlog.log(widget, vnlog.WARNING, "nul\x00inside")
    assert vnprobe.history_of(widget) == [
        "[debug] tool: d", "[info] tool: i", "[warning] tool: w", "[error] tool: e", "[7] tool: seven",
        "[warning] script: nul\x00inside"]
    assert announced == [(0, "d"), (1, "i"), (2, "w"), (3, "e"), (7, "seven"), (2, "nul\x00inside")]
    assert "[error] tool: e" in widget._theLog.toPlainText()


def test_deleted_widgets_raise_the_runtime_s_error(qapp, parent):
    # Wrong arguments: test_argument_errors.py.
    widget = VnMessageUI.VnMessageUI(parent)
    delete_cpp(widget)
    for call in (lambda: vnlog.log(widget, 1, "x"), lambda: vnlog.save_log_to(widget, "x")):
        with pytest.raises(RuntimeError, match="already deleted"):
            call()


def test_sixteen_threads_lose_nothing_through_log_and_the_handler(qapp, parent):
    widget = VnMessageUI.VnMessageUI(parent)
    total = THREADS * PER_THREAD
    widget.setProperty("maximumEntries", total + 100)  # the history's bound, where it has one
    logger = logging.getLogger("threads.test")
    logger.propagate = False
    logger.setLevel(logging.DEBUG)
    handler = vnlog.WidgetHandler(widget)
    logger.addHandler(handler)
    failures = []

    def worker(k):
        try:
            for i in range(PER_THREAD):
                if i % 2:
                    logger.warning("t%d:%d", k, i)
                else:
                    vnlog.log(widget, 1, f"t{k}:{i}", source="direct")
        except BaseException as error:  # reported below
            failures.append(repr(error))

    threads = [threading.Thread(target=worker, args=(k,), name=f"logger-{k}") for k in range(THREADS)]
    try:
        for thread in threads:
            thread.start()
        # The GUI thread keeps delivering while the workers log.
        while any(thread.is_alive() for thread in threads):
            QtCore.QCoreApplication.processEvents(QtCore.QEventLoop.AllEvents, 10)
        join_all(threads)
        history = drain(widget, total)
    finally:
        logger.removeHandler(handler)
    assert failures == []
    assert len(history) == total
    seen = [[] for _ in range(THREADS)]
    for entry in history:
        level_source, text = entry.split(": ", 1)
        k, i = map(int, text[1:].split(":"))
        assert level_source == ("[warning] threads.test" if i % 2 else "[info] direct"), entry
        seen[k].append(i)
    assert seen == [list(range(PER_THREAD))] * THREADS  # each thread's entries once, in its order


LEVELS = [(logging.DEBUG, 0), (5, 0), (logging.INFO, 1), (25, 1), (logging.WARNING, 2),
          (logging.ERROR, 3), (logging.CRITICAL, 3), (100, 3)]


@pytest.mark.parametrize("levelno, expected", LEVELS)
def test_level_mapping(levelno, expected):
    assert vnlog.level_for(levelno) == expected


def test_handler_source_format_traceback_and_failures(qapp, parent, capsys):
    widget = VnMessageUI.VnMessageUI(parent)
    logger = logging.getLogger("app.part")
    logger.propagate = False
    logger.setLevel(logging.DEBUG)
    named = vnlog.WidgetHandler(widget, level=logging.INFO, source="fixed")
    named.setFormatter(logging.Formatter("%(levelname)s %(message)s"))
    plain = vnlog.WidgetHandler(widget)
    for handler in (named, plain):
        logger.addHandler(handler)
    try:
        logger.debug("quiet")
        try:
            1 / 0
        except ZeroDivisionError:
            logger.exception("failed %s", "here")
        history = vnprobe.history_of(widget)
        assert history[0] == "[debug] app.part: quiet"
        assert history[1].startswith("[error] fixed: ERROR failed here\nTraceback")
        assert history[2].startswith("[error] app.part: failed here\nTraceback")
        assert history[2].endswith("ZeroDivisionError: division by zero")
        assert len(history) == 3
        # A widget deleted under the handler: the standard handler error, no crash.
        delete_cpp(widget)
        logger.removeHandler(named)
        logger.error("after")
        assert "--- Logging error ---" in capsys.readouterr().err
    finally:
        logger.removeHandler(named)
        logger.removeHandler(plain)


def test_a_slot_that_logs_through_the_handler_does_not_loop(qapp, parent):
    widget = VnMessageUI.VnMessageUI(parent)
    logger = logging.getLogger("loop.test")
    logger.propagate = False
    handler = vnlog.WidgetHandler(widget)
    logger.addHandler(handler)
    widget.messageLogged.connect(lambda level, text: logger.warning("seen: %s", text))
    try:
        logger.warning("first")
    finally:
        logger.removeHandler(handler)
    assert vnprobe.history_of(widget) == ["[warning] loop.test: first"]


def test_save_log_to_writes_the_log_and_reports_failures(qapp, parent, tmp_path):
    widget = VnMessageUI.VnMessageUI(parent)
    saved = []
    widget.logSaved.connect(saved.append)
    vnlog.log(widget, 2, "line one\nline two")
    target = tmp_path / "log.txt"
    assert vnlog.save_log_to(widget, target) is None  # a path-like object
    # One line per entry: the line break inside it is written as \n.
    assert target.read_text(encoding="utf-8") == "[warning] script: line one\\nline two\n"
    assert saved == [str(target)]
    vnlog.save_log_to(widget, os.fsencode(tmp_path / "bytes.txt"))
    assert (tmp_path / "bytes.txt").exists()

    keep = tmp_path / "dir"
    keep.mkdir()
    for path, reason in [(tmp_path / "missing" / "log.txt", "No such file or directory"),
                         (keep, "not a regular file")]:
        with pytest.raises(OSError) as raised:
            vnlog.save_log_to(widget, path)
        assert str(raised.value) == f"cannot save log to {path}: {reason}"
    assert keep.is_dir() and sorted(p.name for p in tmp_path.iterdir()) == ["bytes.txt", "dir", "log.txt"]


def test_stub_names_what_the_module_offers():
    stub = pathlib.Path(vnlog.__file__).with_suffix(".pyi").read_text(encoding="utf-8")
    for name in vnlog.__all__:
        assert f"\n{name}:" in stub or f"def {name}(" in stub or f"class {name}(" in stub, name


def test_importable_and_usable_without_vnhost():
    done = run_python(
        "import sys\n"
        "sys.modules['vnhost'] = None\n"
        "from PySide2 import QtWidgets\n"
        "app = QtWidgets.QApplication([])\n"
        "import VnMessageUI, vnmessageui_logging, vnprobe\n"
        "w = VnMessageUI.VnMessageUI()\n"
        "vnmessageui_logging.log(w, 3, 'alone')\n"
        "print(vnprobe.history_of(w))\n", timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "['[error] script: alone']"


# A widget whose destruction has begun is out of reach: its Python object is
# invalid from the destructor's first step, for a widget Python made and for
# one it did not (host-made, loaded from a .ui file), so a receiver of its
# destroyed signal or another thread logging into it gets RuntimeError
# instead of reaching a widget that is coming apart. Each case in a fresh
# interpreter: before, such a call read the destroyed widget.
DYING_PRELUDE = """
import threading
import shiboken2
from PySide2 import QtCore, QtWidgets
from PySide2.QtUiTools import QUiLoader
app = QtWidgets.QApplication([])
import VnMessageUI, vnprobe, vnmessageui_logging as vnlog

def make(parent):
    if ORIGIN == "ui-loaded":
        form = QUiLoader().load(FORM, parent)
        return form.findChild(VnMessageUI.VnMessageUI, "messages")
    return {"python-made": VnMessageUI.VnMessageUI, "host-made": vnprobe.make_widget}[ORIGIN](parent)

def delete(parent):
    parent.deleteLater()
    QtCore.QCoreApplication.sendPostedEvents(None, QtCore.QEvent.DeferredDelete)
"""

FROM_DESTROYED = """
parent = QtWidgets.QWidget()
widget = make(parent)
seen = []
def on_destroyed(*_):
    seen.append(shiboken2.isValid(widget))
    for call in (lambda: vnlog.log(widget, 1, "late"), widget.clearLog, lambda: widget._theLog,
                 lambda: vnlog.save_log_to(widget, "unused.txt")):
        try:
            call()
            seen.append("ran")
        except RuntimeError as error:
            seen.append("already deleted" in str(error))
widget.destroyed.connect(on_destroyed, QtCore.Qt.DirectConnection)
widget.metaObject()  # PySide2 records the class's shared meta-object as the widget's child
delete(parent)
# Only the widget's own object was marked: the class's meta-object still
# works. (A form's widget is a Python child of the form, whose end PySide2
# passes on to all its Python descendants, that meta-object among them.)
seen.append(ORIGIN == "ui-loaded" or VnMessageUI.VnMessageUI.staticMetaObject.className() == "VnMessageUI")
print(seen)
"""

FROM_THREADS = """
unexpected = []
for round in range(ROUNDS):
    parent = QtWidgets.QWidget()
    widget = make(parent)
    stop = threading.Event()
    def work():
        while not stop.is_set():
            try:
                vnlog.log(widget, 1, "from a thread")
            except RuntimeError as error:
                if "already deleted" not in str(error):
                    unexpected.append(str(error))
                return
    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    delete(parent)
    stop.set()
    for thread in threads:
        thread.join(30)
    assert not any(thread.is_alive() for thread in threads), "a logging thread did not end within 30 s"
print("unexpected", unexpected)
"""

DYING_ORIGINS = ["python-made", "host-made", "ui-loaded"]


def run_dying(origin, body, **values):
    code = (f"ORIGIN, FORM = {origin!r}, {str(pathlib.Path(__file__).parents[1] / 'data' / 'message_form.ui')!r}\n"
            + "".join(f"{name} = {value!r}\n" for name, value in values.items()) + DYING_PRELUDE + body)
    result = run_python(code, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout.splitlines()[-1]


@pytest.mark.parametrize("origin", DYING_ORIGINS)
def test_a_receiver_of_destroyed_cannot_reach_the_dying_widget(origin):
    assert run_dying(origin, FROM_DESTROYED) == repr([False, True, True, True, True, True])


@pytest.mark.parametrize("origin", DYING_ORIGINS)
def test_threads_logging_into_a_widget_as_it_is_deleted_stop_at_its_destruction(origin):
    assert run_dying(origin, FROM_THREADS, ROUNDS=60) == "unexpected []"
