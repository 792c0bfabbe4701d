"""Threads at once: eight C++ threads log to a VnMessageUI subclass while the
GUI thread dispatches its Python overrides (every queued entry arrives
through its event() override, in batches) and four Python threads call into the
binding, releasing the interpreter lock inside the host's log.

The run happens in a fresh interpreter with a watchdog: a deadlock dumps
every thread's Python stack (faulthandler) and ends it, which fails the test
with the dump; a crash fails it with the sanitizer's or the runtime's report.
No entry may be lost: every thread's entries are in the widget's history,
each exactly once and in the order it logged them."""
import json
import textwrap

import pytest

from conftest import SOAK_FULL, run_python

SECONDS = 30 if SOAK_FULL else 3
# Beyond this the run counts as hung: the GUI thread drains the queued
# entries within seconds of the loggers' end.
WATCHDOG = SECONDS + 90
# The run, then its subprocess timeout, end before the test's own limit.
pytestmark = [pytest.mark.alone, pytest.mark.timeout(WATCHDOG + 120)]

SCRIPT = textwrap.dedent('''
    import faulthandler, json, re, sys, threading, time
    faulthandler.dump_traceback_later(WATCHDOG, exit=True)
    from PySide2 import QtCore, QtWidgets
    app = QtWidgets.QApplication([])
    import VnMessageUI, vnprobe, shiboken2

    CPP_THREADS, PY_THREADS = 8, 4

    class Busy(VnMessageUI.VnMessageUI):
        """Python overrides that Qt reaches on the GUI thread all the time."""
        calls = {"event": 0, "customEvent": 0, "paintEvent": 0, "resizeEvent": 0, "timerEvent": 0}

        def event(self, event):
            self.calls["event"] += 1
            return super().event(event)

        def customEvent(self, event):
            self.calls["customEvent"] += 1
            self.kept = event  # invalidated after the call

        def paintEvent(self, event):
            self.calls["paintEvent"] += 1
            super().paintEvent(event)

        def resizeEvent(self, event):
            self.calls["resizeEvent"] += 1
            super().resizeEvent(event)

        def timerEvent(self, event):
            self.calls["timerEvent"] += 1

    widget = Busy()
    widget.setProperty("maximumEntries", 0)  # every entry kept, to be counted
    widget.resize(300, 200)
    widget.show()
    widget.startTimer(1)
    logged_from_cpp = []
    python_counts = [0] * PY_THREADS
    failures = []

    def cpp_loggers():
        logged_from_cpp.extend(vnprobe.log_from_threads(widget, CPP_THREADS, SECONDS, 0.002))

    def python_caller(k):
        try:
            end = time.monotonic() + SECONDS
            while time.monotonic() < end:
                vnprobe.log_to(widget, 1, "py%d:%d" % (k, python_counts[k]))
                python_counts[k] += 1
                assert vnprobe.hand_again(widget) is widget
                assert widget._theLog is not None
                time.sleep(0.001)
        except BaseException as error:  # reported, and fails the run
            failures.append(repr(error))

    threads = [threading.Thread(target=cpp_loggers)]
    threads += [threading.Thread(target=python_caller, args=(k,)) for k in range(PY_THREADS)]
    for thread in threads:
        thread.start()

    # The GUI thread: events for the overrides, a view kept small, and the
    # end of the run once every thread is done.
    step = [0]
    def tick():
        step[0] += 1
        QtCore.QCoreApplication.postEvent(widget, QtCore.QEvent(QtCore.QEvent.User))
        widget.update()
        if step[0] % 50 == 0:
            widget.resize(300 + step[0] % 100, 200)
        if step[0] % 1000 == 0:
            widget._theLog.clear()
        if not any(thread.is_alive() for thread in threads):
            app.quit()
    ticker = QtCore.QTimer(interval=1, timeout=tick)
    ticker.start()
    app.exec_()
    ticker.stop()
    for thread in threads:
        thread.join()

    expected = sum(logged_from_cpp) + sum(python_counts)
    deadline = time.monotonic() + 60
    while len(vnprobe.history_of(widget)) < expected and time.monotonic() < deadline:
        app.processEvents()
    faulthandler.cancel_dump_traceback_later()

    seen = {"cpp": [[] for _ in range(CPP_THREADS)], "py": [[] for _ in range(PY_THREADS)]}
    strays = []
    for entry in vnprobe.history_of(widget):
        found = re.fullmatch(r"\\[info\\] thread: (\\d+):(\\d+)", entry)
        if found:
            seen["cpp"][int(found[1])].append(int(found[2]))
            continue
        found = re.fullmatch(r"\\[info\\] probe: py(\\d+):(\\d+)", entry)
        if found:
            seen["py"][int(found[1])].append(int(found[2]))
        else:
            strays.append(entry)
    print("RESULT " + json.dumps({
        "cpp_counts": logged_from_cpp, "python_counts": python_counts, "failures": failures,
        "cpp_in_order": [seen["cpp"][t] == list(range(n)) for t, n in enumerate(logged_from_cpp)],
        "py_in_order": [seen["py"][k] == list(range(n)) for k, n in enumerate(python_counts)],
        "seen": [len(s) for s in seen["cpp"] + seen["py"]], "strays": strays[:5],
        "calls": Busy.calls, "valid": shiboken2.isValid(widget)}))
''')


@pytest.mark.soak
def test_cpp_and_python_threads_log_while_overrides_run():
    done = run_python(f"WATCHDOG, SECONDS = {WATCHDOG}, {SECONDS}\n" + SCRIPT, timeout=WATCHDOG + 60)
    results = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
    assert done.returncode == 0 and results, (
        f"status {done.returncode} (a watchdog dump or a crash report follows)\n{done.stderr[-20000:]}")
    out = json.loads(results[0][len("RESULT "):])
    assert out["failures"] == []
    assert len(out["cpp_counts"]) == 8 and min(out["cpp_counts"]) > 0
    assert min(out["python_counts"]) > 0
    # Every entry once, in each thread's order; nothing else in the history.
    assert out["seen"] == out["cpp_counts"] + out["python_counts"]
    assert all(out["cpp_in_order"]) and all(out["py_in_order"]), out
    assert out["strays"] == []
    # The entries reached the widget in batches, each through its Python
    # event() override, and the other overrides ran meanwhile.
    calls = out["calls"]
    assert calls["event"] > 0
    assert all(calls[name] > 0 for name in ("customEvent", "paintEvent", "resizeEvent", "timerEvent")), calls
    assert out["valid"]
