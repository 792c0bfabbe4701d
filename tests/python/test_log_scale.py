"""The log at scale: bounded by default (a Qt property), entries from many
threads with nothing lost below the bound, a flood of entries that never
keeps vnhost from ending, and the host's functions called from threads while
the GUI thread logs.

Each vnhost run has a watchdog: past its limit faulthandler prints every
thread's stack and ends the run, which fails the test with the stacks."""
import json
import subprocess
import textwrap

import pytest
from PySide2 import QtWidgets

import VnMessageUI
import vnmessageui_logging as vnlog
from conftest import PYTHON, ROOT, SANITIZED, run_vnhost, soak_size

WATCHDOG = 60 * (4 if SANITIZED else 1)
pytestmark = pytest.mark.timeout(WATCHDOG + 90)


def run_host_script(tmp_path, body):
    script = tmp_path / "script.py"
    script.write_text(f"import faulthandler\nfaulthandler.dump_traceback_later({WATCHDOG}, exit=True)\n"
                      + textwrap.dedent(body), encoding="utf-8")
    return run_vnhost("--offscreen", script, env={"XDG_CONFIG_HOME": str(tmp_path / "cfg")},
                      timeout=WATCHDOG + 60)


def result_of(done):
    lines = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
    assert done.returncode == 0 and lines, (
        f"status {done.returncode} (a watchdog dump or a crash report follows)\n{done.stdout[-5000:]}\n"
        f"{done.stderr[-20000:]}")
    return json.loads(lines[-1][len("RESULT "):])


def test_the_bound_is_a_property_from_the_constructor_the_setter_and_setProperty(qapp):
    log = VnMessageUI.VnMessageUI(maximumEntries=3)
    assert log.maximumEntries() == 3 == log.property("maximumEntries")
    for i in range(5):
        vnlog.log(log, 1, f"entry {i}")
    QtWidgets.QApplication.processEvents()
    assert log._theLog.toPlainText().splitlines() == [f"[info] script: entry {i}" for i in (2, 3, 4)]
    assert log.setProperty("maximumEntries", 1) and log.maximumEntries() == 1
    assert log._theLog.toPlainText() == "[info] script: entry 4"
    log.setMaximumEntries(0)
    assert log.property("maximumEntries") == 0
    assert VnMessageUI.VnMessageUI().maximumEntries() == 10000


# What Qt's generic setProperty does with a value for the bound: converts
# it, refuses what does not convert, and resets the property for None (an
# invalid QVariant). A plain int property such as QWidget's maximumWidth
# takes None as 0; for the bound 0 would mean keeping every entry.
@pytest.mark.parametrize("value, written, bound", [
    (7, True, 7),
    (None, True, 10000),
    ("not a number", False, 5),
    ([5], False, 5),
])
def test_set_property_never_takes_the_bound_away(qapp, value, written, bound):
    log = VnMessageUI.VnMessageUI(maximumEntries=5)
    assert log.setProperty("maximumEntries", value) is written
    assert log.maximumEntries() == bound
    meta = log.metaObject()
    assert meta.property(meta.indexOfProperty("maximumEntries")).isResettable()


def test_none_through_set_property_is_zero_for_pyside2_s_own_int_property(qapp):
    widget = QtWidgets.QWidget(maximumWidth=5)
    assert widget.setProperty("maximumWidth", None) and widget.maximumWidth() == 0


def test_the_host_log_is_bounded_by_default(tmp_path):
    out = result_of(run_host_script(tmp_path, """
        import json, vnhost
        from PySide2 import QtWidgets
        log = vnhost.messages()
        default = log.maximumEntries()
        for i in range(default + 50):
            vnhost.log(1, "entry %d" % i)
        history = vnhost.history()
        # The view catches up in slices, one per turn of the event loop.
        for turn in range(10000):
            QtWidgets.QApplication.processEvents()
            if log._theLog.document().lastBlock().text().endswith("entry %d" % (default + 49)):
                break
        blocks = log._theLog.document().blockCount()
        log.setMaximumEntries(10)
        mine = [e for e in vnhost.history() if "script:" in e]
        print("RESULT " + json.dumps({"default": default, "kept": len(history), "last": history[-1],
                                      "blocks": blocks, "after": mine,
                                      "blocks_after": log._theLog.document().blockCount()}))
        vnhost.quit(0)
    """))
    assert out["default"] == 10000 and out["kept"] == 10000
    # The view drops a tenth of the bound at a time while entries stream in.
    assert 9000 <= out["blocks"] <= 10000
    assert out["last"] == "[info] script: entry 10049"
    # A smaller bound trims the history and the view at once.
    assert out["blocks_after"] == 10
    assert out["after"] == [f"[info] script: entry {i}" for i in range(10040, 10050)]


def test_sixteen_threads_below_the_bound_lose_nothing_and_keep_their_order(tmp_path):
    per_thread = soak_size(20000)
    out = result_of(run_host_script(tmp_path, f"""
        import json, re, threading, vnhost
        from PySide2 import QtCore
        THREADS, PER_THREAD = 16, {per_thread}
        vnhost.messages().setMaximumEntries(THREADS * PER_THREAD + 1000)
        def work(t):
            for i in range(PER_THREAD):
                vnhost.log(1, "%d:%d" % (t, i), source="worker")
        threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
        for thread in threads:
            thread.start()
        def wait():
            if any(thread.is_alive() for thread in threads):
                return QtCore.QTimer.singleShot(10, wait)
            QtCore.QCoreApplication.processEvents()  # the last batch
            seen = [[] for _ in range(THREADS)]
            for entry in vnhost.history():
                found = re.fullmatch(r"\\[info\\] worker: (\\d+):(\\d+)", entry)
                if found:
                    seen[int(found[1])].append(int(found[2]))
            print("RESULT " + json.dumps({{"in_order": [s == list(range(PER_THREAD)) for s in seen],
                                          "counts": [len(s) for s in seen],
                                          "dropped": vnhost.messages().droppedEntries()}}))
            vnhost.quit(0)
        wait()
    """))
    assert out["counts"] == [per_thread] * 16
    assert all(out["in_order"]) and out["dropped"] == 0


# How the program is asked to end while eight threads flood the log.
ENDINGS = {
    "quit() from the script": "vnhost.quit(0)",
    "quit() from a timer": "QtCore.QTimer.singleShot(100, lambda: vnhost.quit(0))",
    "the window closed": "QtCore.QTimer.singleShot(100, vnhost.main_window().close)",
    "quit() from a flooding thread": "pass",
}


@pytest.mark.parametrize("ending", sorted(ENDINGS))
def test_a_flood_of_entries_never_keeps_vnhost_from_ending(tmp_path, ending):
    # The threads go on logging while the program ends: their entries, and
    # whatever is still queued, are dropped quietly once it has begun to end.
    done = run_host_script(tmp_path, f"""
        import threading, vnhost
        from PySide2 import QtCore
        ENDING = {ending!r}
        def flood(t):
            for i in range(50000):
                vnhost.log(1, "flood %d:%d" % (t, i))
                if t == 0 and i == 1000 and ENDING == "quit() from a flooding thread":
                    vnhost.quit(0)
        threads = [threading.Thread(target=flood, args=(t,)) for t in range(8)]
        for thread in threads:
            thread.start()
        {ENDINGS[ending]}
    """)
    assert done.returncode == 0, f"status {done.returncode}\n{done.stdout[-3000:]}\n{done.stderr[-20000:]}"
    assert "Traceback" not in done.stderr and "Exception in thread" not in done.stderr, done.stderr[-5000:]


def test_host_functions_from_threads_while_the_gui_thread_logs(tmp_path):
    # Eight threads read and replace the host's state while the GUI thread
    # logs into, trims and clears the log; under the sanitizers a copy made
    # while the GUI thread changes what it copies is caught. GUI objects are
    # refused outside the GUI thread.
    out = result_of(run_host_script(tmp_path, """
        import json, threading, vnhost
        from PySide2 import QtCore
        THREADS, ROUNDS, TICKS = 8, 40, 200
        vnhost.messages().setMaximumEntries(300)
        errors, refused, rounds = [], {}, [0] * THREADS

        def reader(k):
            try:
                while rounds[k] < ROUNDS or not done.is_set():
                    history = vnhost.history()
                    assert all(isinstance(entry, str) for entry in history)
                    vnhost.set_values([k, [k, "x"], {"k": k}])
                    assert len(vnhost.values()) == 3
                    if rounds[k] % 10 == 0:
                        vnhost.set_settings({"reader": k, "list": [k] * 3})
                        assert set(vnhost.settings()) == {"reader", "list"}
                    vnhost.log(2, "reader %d" % k)
                    rounds[k] += 1
                for name in ("messages", "actions", "main_window"):
                    try:
                        getattr(vnhost, name)()
                    except RuntimeError as error:
                        refused[name] = str(error)
                try:
                    vnhost.set_actions([])
                except RuntimeError as error:
                    refused["set_actions"] = str(error)
            except BaseException as error:
                errors.append(repr(error))

        done = threading.Event()
        threads = [threading.Thread(target=reader, args=(k,)) for k in range(THREADS)]
        for thread in threads:
            thread.start()
        ticks = [0]
        def tick():
            ticks[0] += 1
            for i in range(50):
                vnhost.log(1, "gui %d" % i)
            if ticks[0] % 20 == 0:
                vnhost.messages().clearLog()
            if ticks[0] == TICKS:
                done.set()
            if not any(thread.is_alive() for thread in threads):
                timer.stop()
                print("RESULT " + json.dumps({"errors": errors, "refused": refused, "rounds": rounds}))
                vnhost.quit(0)
        timer = QtCore.QTimer(interval=1, timeout=tick)
        timer.start()
    """))
    assert out["errors"] == []
    assert min(out["rounds"]) >= 40
    # The widget's own rule and message, each naming its function.
    assert sorted(out["refused"]) == ["actions", "main_window", "messages", "set_actions"]
    for name, message in out["refused"].items():
        assert message == (f"vnhost.{name}: must be called from the GUI thread (widgets are not thread-safe); "
                           "from another thread, hand the call over with a queued signal or "
                           "QMetaObject.invokeMethod"), message


@pytest.mark.skipif(SANITIZED, reason="a benchmark: its figures mean nothing under the sanitizers")
def test_the_log_benchmark_prints_every_figure(tmp_path):
    # A smoke run with small counts: every case runs and reports; no figure is judged.
    output = tmp_path / "log_results.md"
    run = subprocess.run([PYTHON, str(ROOT / "bench" / "log_bench.py"), "--quick", "--output", str(output)],
                         capture_output=True, text=True, timeout=WATCHDOG + 60)
    assert run.returncode == 0, run.stdout + run.stderr
    report = output.read_text()
    assert report == run.stdout
    for row in ("vnhost.log, script thread", "vnhost.log, 8 Python threads", "C++ sink, 8 C++ threads",
                "QPlainTextEdit.appendPlainText, setMaximumBlockCount(10000)",
                "QPlainTextEdit.appendPlainText, unbounded", "8 Python threads (vnhost.log)",
                "8 C++ threads (the sink)", "quit() while 8 Python and 8 C++ threads flood the log",
                "One entry of 100,000 characters", "| short lines |"):
        assert row in report, row
    targets = report.split("Targets:")[1].strip().splitlines()
    assert len(targets) == 15 and all(line.startswith(("- met: ", "- MISSED: ")) for line in targets), targets
