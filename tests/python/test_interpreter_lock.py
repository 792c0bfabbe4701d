"""The interpreter lock around calls from C++ into Python overrides, on every
kind of thread: the main thread holding the lock or having given it up, a
Python thread, a C++ thread without Python state, a C++ thread whose state
PyGILState_Ensure made (used, then deleted, then called on without one),
calls nested inside an override, threads that end between calls followed by
new ones, and calls while the interpreter finalizes.

Each case runs in a fresh interpreter with a watchdog: a call that waits for
the lock its own thread holds dumps every thread's stack and ends the run.
Every override call checks that Python runs on the calling thread's own
thread state."""
import json
import textwrap

import pytest

from conftest import TIME_FACTOR, run_python

WATCHDOG = 60 * TIME_FACTOR
pytestmark = pytest.mark.timeout(WATCHDOG + 60)

PRELUDE = textwrap.dedent('''
    import faulthandler, json, os, sys, threading
    faulthandler.dump_traceback_later(WATCHDOG, exit=True)
    from PySide2 import QtWidgets
    app = QtWidgets.QApplication([])
    import VnMessageUI, vnprobe

    JOIN = 30
    seen = []  # per override call: whether Python ran on the caller's own state

    class Answering(VnMessageUI.VnMessageUI):
        def heightForWidth(self, width):
            seen.append(vnprobe.running_on_own_state())
            return width + 1

    class Nesting(VnMessageUI.VnMessageUI):
        """An override that calls C++, which calls another override."""
        inner_where = "holding"

        def heightForWidth(self, width):
            seen.append(vnprobe.running_on_own_state())
            return sum(vnprobe.heights_for_width(inner, width, self.inner_where, 2))

    inner = Answering()
    nesting = Nesting()

    def on_python_thread(function):
        out = []
        thread = threading.Thread(target=lambda: out.append(function()))
        thread.start()
        thread.join(JOIN)
        assert not thread.is_alive(), "the Python thread did not end in %d s" % JOIN
        return out[0]
''')

# (name, code that sets `results`, expected results, override calls expected)
CASES = [
    ("main thread, lock held", 'results = vnprobe.heights_for_width(inner, 5, "holding", 3)', [6] * 3, 3),
    ("main thread, lock given up", 'results = vnprobe.heights_for_width(inner, 5, "released", 3)', [6] * 3, 3),
    ("Python thread, lock held",
     'results = on_python_thread(lambda: vnprobe.heights_for_width(inner, 5, "holding", 3))', [6] * 3, 3),
    ("Python thread, lock given up",
     'results = on_python_thread(lambda: vnprobe.heights_for_width(inner, 5, "released", 3))', [6] * 3, 3),
    ("C++ thread without Python state", 'results = vnprobe.heights_for_width(inner, 5, "cpp_thread", 3)',
     [6] * 3, 3),
    ("C++ thread with a state of PyGILState_Ensure, then without",
     'results = vnprobe.heights_for_width(inner, 5, "ensured_thread", 3)', [6] * 9, 9),
    ("nested on the main thread, lock held inside",
     'nesting.inner_where = "holding"\nresults = vnprobe.heights_for_width(nesting, 5, "released", 2)',
     [12] * 2, 6),
    ("nested on the main thread, lock given up inside",
     'nesting.inner_where = "released"\nresults = vnprobe.heights_for_width(nesting, 5, "released", 2)',
     [12] * 2, 6),
    ("nested on a Python thread",
     'nesting.inner_where = "released"\n'
     'results = on_python_thread(lambda: vnprobe.heights_for_width(nesting, 5, "released", 2))', [12] * 2, 6),
    ("nested on a C++ thread without Python state, lock held inside",
     'nesting.inner_where = "holding"\nresults = vnprobe.heights_for_width(nesting, 5, "cpp_thread", 2)',
     [12] * 2, 6),
    ("nested on a C++ thread without Python state, lock given up inside",
     'nesting.inner_where = "released"\nresults = vnprobe.heights_for_width(nesting, 5, "cpp_thread", 2)',
     [12] * 2, 6),
    ("nested on a C++ thread with a state of PyGILState_Ensure",
     'nesting.inner_where = "released"\nresults = vnprobe.heights_for_width(nesting, 5, "ensured_thread", 1)',
     [12] * 3, 9),
    # Each thread's state ends with it; the next thread often gets the same
    # OS thread identity.
    ("Python threads that end between calls, then new ones",
     'results = []\n'
     'for _ in range(20):\n'
     '    results += on_python_thread(lambda: vnprobe.heights_for_width(inner, 5, "released", 2))\n'
     'for _ in range(5):\n'
     '    results += vnprobe.heights_for_width(inner, 5, "cpp_thread", 2)\n'
     '    results += vnprobe.heights_for_width(inner, 5, "ensured_thread", 1)',
     [6] * (40 + 25), 65),
]


@pytest.mark.parametrize("name, code, expected, calls", CASES, ids=[case[0] for case in CASES])
def test_override_runs_on_the_calling_threads_own_state(name, code, expected, calls):
    script = PRELUDE.replace("WATCHDOG", str(WATCHDOG)) + code + '\nprint(json.dumps([results, seen]))\n'
    run = run_python(script, timeout=WATCHDOG + 30)
    assert run.returncode == 0, f"{name}: status {run.returncode}\n{run.stderr[-4000:]}"
    results, seen = json.loads(run.stdout.strip().splitlines()[-1])
    assert results == expected, name
    assert seen == [True] * calls, f"{name}: override calls not on their thread's own state: {seen}"


FINALIZING = PRELUDE + textwrap.dedent('''
    import atexit
    class Device(VnMessageUI.VnMessageUI):
        def devType(self):
            return 7

    parent = vnprobe.make_widget()  # C++ owns it, and never deletes it
    widget = Device(parent)
    widget.setParent(parent)  # C++ owns the subclass too: it outlives the interpreter

    # Python threads that keep calling through C++ with the lock given up,
    # and C++ threads without Python state, all through the interpreter's end.
    progress = [0, 0]
    def keep_calling(k):
        while True:
            vnprobe.dev_types(widget, 10)
            progress[k] += 1
    for k in range(2):
        threading.Thread(target=keep_calling, args=(k,), daemon=True).start()
    vnprobe.start_cpp_callers(widget, 2)

    import time
    deadline = time.monotonic() + JOIN
    while (min(progress) < 5 or vnprobe.cpp_callers_calls() < 50) and time.monotonic() < deadline:
        time.sleep(0.01)
    assert min(progress) >= 5 and vnprobe.cpp_callers_calls() >= 50, "the callers made no progress"

    # On the main thread as finalization begins: the override answers.
    @atexit.register
    def at_exit():
        os.write(1, b"at exit %r\\n" % vnprobe.dev_types(widget, 1))

    print("exiting", flush=True)
''')


def test_calls_while_the_interpreter_finalizes():
    run = run_python(FINALIZING.replace("WATCHDOG", str(WATCHDOG)), timeout=WATCHDOG + 30)
    assert run.returncode == 0, f"status {run.returncode}\n{run.stdout[-2000:]}\n{run.stderr[-4000:]}"
    lines = run.stdout.splitlines()
    assert "exiting" in lines and "at exit [7]" in lines, run.stdout
