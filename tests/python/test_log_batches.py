"""vnhost.log from threads other than the GUI thread goes through a batch of
the thread's own, handed to the log at a size, about a millisecond after its
first entry, at the thread's end and at the host's end: an entry is never
kept back, whatever the thread does afterwards.

Each case runs in a fresh vnhost with a watchdog (faulthandler ends a hung
run with every thread's stack); every wait has a limit and fails naming what
it waited for."""
import json
import textwrap

import pytest

from conftest import SANITIZED, run_vnhost

WATCHDOG = 60 * (4 if SANITIZED else 1)
pytestmark = pytest.mark.timeout(WATCHDOG + 90)

PRELUDE = f"""
import faulthandler, json, re, sys, threading, time
faulthandler.dump_traceback_later({WATCHDOG}, exit=True)
import vnhost
from PySide2 import QtCore
app = QtCore.QCoreApplication.instance()

def wait_for(what, test, limit=30):
    # Runs the event loop until test() holds; fails naming `what` past the limit.
    end = time.monotonic() + limit
    while not test():
        if time.monotonic() > end:
            print("RESULT " + json.dumps({{"failed": "gave up waiting for " + what, "history": vnhost.history()[-20:]}}))
            vnhost.quit(0)
            sys.exit(0)
        app.processEvents(QtCore.QEventLoop.AllEvents, 10)

def mine(prefix):
    return [e.split(": ", 1)[1] for e in vnhost.history() if ": " + prefix in e]
"""

CASES = {
    # One entry, then the thread blocks (without logging again or ending):
    # the application thread's sweep hands its batch over.
    "a lone entry from a thread that then blocks": """
        release = threading.Event()
        logged = threading.Event()
        def lone():
            vnhost.log(1, "lone entry")
            logged.set()
            release.wait(120)
        worker = threading.Thread(target=lone)
        worker.start()
        assert logged.wait(30), "the thread never logged"
        wait_for("the lone entry of a blocked thread", lambda: mine("lone") == ["lone entry"])
        release.set()
        worker.join(30)
        print("RESULT " + json.dumps({"entries": mine("lone")}))
        vnhost.quit(0)
    """,
    # A thread's last entries (fewer than a batch) are handed over as it
    # ends, before join() returns: delivered by the posted events alone,
    # without the sweep's timer.
    "a thread's rest when it ends": """
        def few():
            for i in range(10):
                vnhost.log(1, "rest %d" % i)
        worker = threading.Thread(target=few)
        worker.start()
        worker.join(30)
        assert not worker.is_alive(), "the thread did not end"
        QtCore.QCoreApplication.sendPostedEvents()
        print("RESULT " + json.dumps({"entries": mine("rest")}))
        vnhost.quit(0)
    """,
    # Entries a still running thread logged just before the script quits
    # reach the log before the program ends (atexit handlers see them).
    "entries logged just before quit": """
        release = threading.Event()
        logged = threading.Event()
        def late():
            for i in range(10):
                vnhost.log(1, "late %d" % i)
            logged.set()
            release.wait(120)
        worker = threading.Thread(target=late, daemon=True)
        worker.start()
        assert logged.wait(30), "the thread never logged"
        import atexit
        def at_exit():
            print("RESULT " + json.dumps({"entries": mine("late")}), flush=True)
            release.set()
        atexit.register(at_exit)
        vnhost.quit(0)
    """,
    # A C++ thread runs Python through PyGILState_Ensure/Release twice and
    # lives on: each call's thread state ends at its Release, and that end
    # alone hands the call's entries over (the posted events deliver them;
    # the sweep's timer does not run meanwhile).
    "a C++ thread's rest when its Python thread state ends": """
        import vnprobe
        def call(n):
            for i in range(5):
                vnhost.log(1, "state %d entry %d" % (n, i))
        vnprobe.start_lingering_thread(call, 2, 120)
        assert vnprobe.wait_lingering_released(30), "the C++ thread's calls did not end"
        QtCore.QCoreApplication.sendPostedEvents()
        entries = mine("state")
        assert vnprobe.finish_lingering_thread(30), "the C++ thread did not end"
        print("RESULT " + json.dumps({"entries": entries}))
        vnhost.quit(0)
    """,
    # A batch bigger than the bound: the queue keeps one less than the bound
    # and counts the rest, the batch's own first entries among them.
    "a batch bigger than the bound": """
        log = vnhost.messages()
        log.setMaximumEntries(10)
        app.processEvents()
        def many():
            for i in range(300):
                vnhost.log(1, "many %d" % i)
        worker = threading.Thread(target=many)
        worker.start()
        worker.join(30)
        QtCore.QCoreApplication.sendPostedEvents()
        print("RESULT " + json.dumps({"history": vnhost.history(), "dropped": log.droppedEntries(),
                                      "view": log._theLog.toPlainText().splitlines()}))
        vnhost.quit(0)
    """,
}

EXPECTED = {
    "a lone entry from a thread that then blocks": {"entries": ["lone entry"]},
    "a thread's rest when it ends": {"entries": [f"rest {i}" for i in range(10)]},
    "entries logged just before quit": {"entries": [f"late {i}" for i in range(10)]},
    "a C++ thread's rest when its Python thread state ends": {
        "entries": [f"state {n} entry {i}" for n in range(2) for i in range(5)]},
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_no_entry_is_kept_back_in_a_thread_s_batch(tmp_path, case):
    script = tmp_path / "script.py"
    script.write_text(PRELUDE + textwrap.dedent(CASES[case]), encoding="utf-8")
    done = run_vnhost("--offscreen", script, env={"XDG_CONFIG_HOME": str(tmp_path / "cfg")},
                      timeout=WATCHDOG + 60)
    lines = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
    assert done.returncode == 0 and lines, (
        f"status {done.returncode} (a watchdog dump or a crash report follows)\n{done.stdout[-5000:]}\n"
        f"{done.stderr[-20000:]}")
    out = json.loads(lines[-1][len("RESULT "):])
    assert "failed" not in out, out
    if case == "a batch bigger than the bound":
        kept = ["[warning] VnMessageUI: … 291 entries dropped"] + [f"[info] script: many {i}" for i in range(291, 300)]
        assert out["history"] == kept and out["dropped"] == 291
        assert out["view"][-10:] == kept
    else:
        assert out == EXPECTED[case]
