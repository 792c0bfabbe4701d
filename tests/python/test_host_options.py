"""The vnhost program's options, exit statuses and output: --version, runs
that could never end refused, screenshot formats named, an offscreen run
that reported an uncaught exception failing, sys.exit(message) reported as
python3 reports it, no Qt chatter a user cannot act on, and Ctrl-C."""
import os
import pathlib
import re
import select
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import PROBE_DIR, PYTHON, ROOT, TIME_FACTOR, VNHOST, run_vnhost, vnhost_env

VERSION = re.search(r"project\(VnMessageUI VERSION ([\d.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)


def script(tmp_path, body, name="script.py"):
    path = tmp_path / name
    path.write_text(textwrap.dedent(body))
    return path


def host(*args, tmp_path, env=None, timeout=60):
    return run_vnhost(*args, env={"XDG_CONFIG_HOME": str(tmp_path / "cfg"), **(env or {})}, timeout=timeout)


def test_version():
    done = run_vnhost("--version", timeout=30)
    assert done.returncode == 0, done.stderr
    assert re.fullmatch(rf"vnhost {re.escape(VERSION)} \(Qt 5\.15\.\d+, Python 3\.\d+\.\d+\)\n", done.stdout)
    assert "--version" in run_vnhost("--help", timeout=30).stdout


def test_offscreen_without_a_script_is_refused_at_once(tmp_path):
    # Nothing could end it: no window to close, no script to call quit().
    done = host("--offscreen", tmp_path=tmp_path, timeout=30)
    assert done.returncode == 2
    assert done.stderr.startswith("vnhost: --offscreen needs a script to run (or --screenshot)")
    # With --screenshot it has an end: the picture of the empty window.
    shot = tmp_path / "empty.png"
    assert host("--offscreen", "--screenshot", shot, tmp_path=tmp_path).returncode == 0
    assert shot.stat().st_size > 0


@pytest.mark.parametrize("name, reason", [
    ("shot", "the file name has no extension to name its format"),
    ("shot.xyz", 'unknown image format "xyz"'),
])
def test_screenshot_without_a_known_format_says_why(tmp_path, name, reason):
    target = tmp_path / name
    done = host("--offscreen", "--screenshot", target, script(tmp_path, "import vnhost\n"), tmp_path=tmp_path)
    assert done.returncode == 2
    assert f"vnhost: cannot write screenshot {target}: {reason}; use one of: " in done.stderr
    formats = done.stderr.rsplit("use one of: ", 1)[1].split(", ")
    assert {"png", "jpg", "bmp"} <= {f.strip() for f in formats}
    assert not target.exists()
    for good in ("shot.PNG", "shot.jpg"):
        assert host("--offscreen", "--screenshot", tmp_path / good, script(tmp_path, "import vnhost\n"),
                    tmp_path=tmp_path).returncode == 0
        assert (tmp_path / good).stat().st_size > 0


# What the script does, the status the run ends with, and how many uncaught
# exceptions the host's log gets.
UNCAUGHT = {
    "timer callback": ("QtCore.QTimer.singleShot(0, lambda: 1 / 0)", 1, 1),
    "slot": ("source = QtCore.QObject()\n"
             "source.objectNameChanged.connect(lambda name: 1 / 0)\n"
             "source.setObjectName('x')", 1, 1),
    "python thread": ("t = threading.Thread(target=lambda: 1 / 0, name='worker-x')\nt.start()\nt.join()", 1, 1),
    "quit(0) afterwards": ("QtCore.QTimer.singleShot(0, lambda: 1 / 0)\n"
                           "QtCore.QTimer.singleShot(50, lambda: vnhost.quit(0))", 1, 1),
    "quit(3) afterwards": ("QtCore.QTimer.singleShot(0, lambda: 1 / 0)\n"
                           "QtCore.QTimer.singleShot(50, lambda: vnhost.quit(3))", 3, 1),
    "caught": ("try:\n    1 / 0\nexcept ZeroDivisionError:\n    pass", 0, 0),
    "thread SystemExit": ("t = threading.Thread(target=sys.exit)\nt.start()\nt.join()", 0, 0),
}


@pytest.mark.parametrize("case", sorted(UNCAUGHT))
def test_offscreen_run_that_reported_an_uncaught_exception_fails(tmp_path, case):
    body, status, logged = UNCAUGHT[case]
    path = script(tmp_path, "import atexit, sys, threading\nfrom PySide2 import QtCore\nimport vnhost\n"
                  "atexit.register(lambda: print('LOGGED', sum(e.startswith('[error] python: uncaught exception')"
                  " for e in vnhost.history())))\n" + body + "\n")
    done = host("--offscreen", path, tmp_path=tmp_path)
    assert done.returncode == status, done.stdout + done.stderr
    assert done.stdout.strip() == f"LOGGED {logged}"
    assert done.stderr.count("ZeroDivisionError: division by zero") == logged  # printed as well
    assert ("vnhost: exit status 1: 1 uncaught exception was reported (above)" in done.stderr) == (status == 1)


@pytest.mark.parametrize("code, status, printed", [
    ("'fatal: message'", 1, "fatal: message\n"),
    ("['not', 'a number']", 1, "['not', 'a number']\n"),
    ("4", 4, ""),
    ("None", 0, ""),
])
def test_sys_exit_reports_its_message_as_python_does(tmp_path, code, status, printed):
    path = script(tmp_path, f"""
        import atexit, sys, vnhost
        atexit.register(lambda: print("LAST", vnhost.history()[-1]))
        sys.exit({code})
    """)
    done = host("--offscreen", path, tmp_path=tmp_path)
    assert done.returncode == status, done.stderr
    assert done.stderr == printed
    last = done.stdout.split("LAST ", 1)[1].strip()
    if printed:
        assert last.startswith(f"[error] vnhost: script {path} exited with status 1 after ")
        assert last.endswith(": " + printed.strip())
    else:
        assert last.startswith(f"[info] vnhost: script {path} exited with status {status} after ")


def test_offscreen_runs_print_only_what_matters(tmp_path):
    # A top-level window with size constraints, the widget's context menu,
    # what a window system would do for a window, no XDG_RUNTIME_DIR: Qt's
    # notes that the offscreen platform cannot do these are left out; a
    # warning of the script's own stays.
    path = script(tmp_path, """
        from PySide2 import QtCore, QtGui, QtWidgets
        import VnMessageUI, vnhost
        panel = VnMessageUI.VnMessageUI()
        panel.setMinimumSize(200, 100)
        panel.show()
        dialog = QtWidgets.QDialog()
        dialog.show()
        vnhost.messages().customMenu(QtCore.QPoint(5, 5))
        QtWidgets.QApplication.activePopupWidget().close()
        panel.raise_()
        panel.lower()
        panel.setWindowOpacity(0.5)
        panel.setMask(QtGui.QRegion(0, 0, 50, 50))
        panel.grabMouse()
        panel.releaseMouse()
        panel.grabKeyboard()
        panel.releaseKeyboard()
        QtCore.qWarning("a warning of the script's own")
        QtCore.qWarning("This plugin does not support what the script says")
        print("done")
    """)
    env = {k: v for k, v in os.environ.items() if k != "XDG_RUNTIME_DIR"}
    env.update(XDG_CONFIG_HOME=str(tmp_path / "cfg"), QT_QPA_PLATFORM="offscreen",
               PYTHONPATH=os.pathsep.join([str(PROBE_DIR), *filter(None, [env.get("PYTHONPATH")])]))
    done = subprocess.run([str(VNHOST), "--offscreen", str(path)], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "done\n"
    assert done.stderr == "a warning of the script's own\nThis plugin does not support what the script says\n"


def test_the_manual_page_names_every_option_of_help():
    helped = set(re.findall(r"^\s+(--[a-z-]+)", run_vnhost("--help", timeout=30).stdout, re.M))
    assert {"--offscreen", "--screenshot", "--version"} <= helped
    page = (ROOT / "cmake" / "debian" / "vnhost.1").read_text(encoding="utf-8").replace("\\-", "-")
    for option in helped:
        assert f"\n.B {option}" in page or f"\n.BI {option}" in page, option


# --- Ctrl-C -------------------------------------------------------------------------

# Programs start through python3, which gives SIGINT its default action
# before it becomes them: a shell starts a background job with SIGINT
# ignored, and an ignored SIGINT stays ignored, in python3 and vnhost alike.
DEFAULT_SIGINT = ("import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); "
                  "os.execv(sys.argv[1], sys.argv[1:])")


class Running:
    """A program run by a test that sends it signals: waits for its output
    and its end, each within a limit."""

    def __init__(self, *args, env=None):
        self.proc = subprocess.Popen([PYTHON, "-c", DEFAULT_SIGINT, *map(str, args)], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
        self.out = b""

    def wait_for(self, text, timeout=30 * TIME_FACTOR):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.out:
            remaining = deadline - time.monotonic()
            readable = remaining > 0 and select.select([self.proc.stdout], [], [], remaining)[0]
            chunk = os.read(self.proc.stdout.fileno(), 65536) if readable else b""
            if not chunk:
                self.stop()
                pytest.fail(f"no {text!r} within {timeout} s (or the program ended): {self.out!r}")
            self.out += chunk

    # The system calls a waiting event loop blocks in (x86_64: poll, ppoll).
    WAITING = {"7", "271"}

    def wait_until_waiting(self, timeout=30 * TIME_FACTOR):
        """Until the program's main thread blocks in its event loop's wait:
        output printed by Python code is seen before that code has returned,
        and an interrupt then would land in it."""
        deadline = time.monotonic() + timeout
        syscall = pathlib.Path(f"/proc/{self.proc.pid}/syscall")
        while syscall.read_text().split(" ", 1)[0] not in self.WAITING:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                pytest.fail(f"not waiting in its event loop within {timeout} s: {self.out!r}")
            time.sleep(0.01)

    def interrupt(self):
        self.proc.send_signal(signal.SIGINT)

    def end(self, timeout=30 * TIME_FACTOR):
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            pytest.fail(f"still running {timeout} s after Ctrl-C: {self.out!r}")
        return self.proc.returncode, (self.out + out).decode(), err.decode()

    def stop(self):
        self.proc.kill()
        self.proc.communicate(timeout=30)


def interrupted(program, *, markers, env=None, waiting=False):
    """Runs the program, sends SIGINT after each marker appears on its stdout
    (and, `waiting`, once its event loop waits); returns (status, stdout,
    stderr) once it ended."""
    running = Running(*program, env=env)
    for marker in markers:
        running.wait_for(marker)
        if waiting:
            running.wait_until_waiting()
        running.interrupt()
    return running.end()


def host_interrupted(tmp_path, body, markers, waiting=False):
    path = script(tmp_path, body)
    return interrupted([VNHOST, "--offscreen", path], markers=markers, waiting=waiting,
                       env=vnhost_env({"XDG_CONFIG_HOME": str(tmp_path / "cfg")}))


def busy(then):
    """A script busy in Python code when Ctrl-C comes, then its except or
    finally block and what follows."""
    return textwrap.dedent("""
        import atexit
        atexit.register(print, "atexit", flush=True)
        try:
            print("ready", flush=True)
            while True:
                pass
    """) + textwrap.dedent(then)


# Plain Python: vnhost does with Ctrl-C what python3 does, KeyboardInterrupt
# raised in the running code, its finally and except blocks run, a
# KeyboardInterrupt nobody caught ending the program by SIGINT after the exit
# handlers.
AS_PYTHON = {
    "uncaught": (busy("""
        finally:
            print("finally", flush=True)
    """), -signal.SIGINT, ["ready", "finally", "atexit"]),
    "caught": (busy("""
        except KeyboardInterrupt:
            print("caught", flush=True)
    """), 0, ["ready", "caught", "atexit"]),
}


@pytest.mark.parametrize("case", sorted(AS_PYTHON))
def test_ctrl_c_in_a_script_is_a_keyboard_interrupt_as_in_python(tmp_path, case):
    body, status, printed = AS_PYTHON[case]
    path = script(tmp_path, body)
    python = interrupted([PYTHON, path], markers=["ready\n"])
    host = host_interrupted(tmp_path, body, markers=["ready\n"])
    for name, (returncode, out, err) in {"python3": python, "vnhost": host}.items():
        assert (returncode, out.splitlines()) == (status, printed), f"{name}: {err}"
        assert err.endswith("KeyboardInterrupt\n") == (status != 0), f"{name}: {err}"


# Inside the host: Ctrl-C reaches a timer's callback as it runs, ends a loop
# that waits (the host's own, with a timer of the script's running, or the
# script's own exec_(), which returns), and the run ends cleanly: aboutToQuit,
# the exit handlers, the log's last entries.
HOST_PRELUDE = """
import atexit, vnhost
from PySide2 import QtCore, QtWidgets
app = QtWidgets.QApplication.instance()
app.aboutToQuit.connect(lambda: vnhost.log(1, "about to quit"))
def last_entries():
    history = vnhost.history()
    print("atexit", history[history.index("[info] vnhost: interrupted (Ctrl-C): ending"):], flush=True)
atexit.register(last_entries)
"""
IN_THE_HOST = {
    "the event loop waits": ("""
        timer = QtCore.QTimer()
        timer.start(1000)  # keeps the offscreen run going
        print("ready", flush=True)
    """, ["ready"]),
    "a timer's callback runs": ("""
        def busy():
            try:
                print("ready", flush=True)
                while True:
                    pass
            finally:
                print("finally", flush=True)
        QtCore.QTimer.singleShot(0, busy)
    """, ["ready", "finally"]),
    "the script's own exec_() waits": ("""
        QtCore.QTimer.singleShot(0, lambda: print("ready", flush=True))
        print("exec_() returned", app.exec_(), flush=True)
    """, ["ready", "exec_() returned 130"]),
}


@pytest.mark.parametrize("case", sorted(IN_THE_HOST))
def test_ctrl_c_ends_the_host_cleanly(tmp_path, case):
    body, printed = IN_THE_HOST[case]
    status, out, err = host_interrupted(tmp_path, HOST_PRELUDE + textwrap.dedent(body), markers=["ready\n"],
                                        waiting=case.endswith("waits"))
    assert status == -signal.SIGINT, err
    *before, last = out.splitlines()
    assert before == printed
    # The exit handlers see the log's last entries: the interrupt, what
    # aboutToQuit logged, and the script's end after its exec_() returned.
    entries = eval(last[len("atexit "):])
    assert entries[:2] == ["[info] vnhost: interrupted (Ctrl-C): ending", "[info] script: about to quit"]
    assert [" finished in " in entry for entry in entries[2:]] == [True] * ("exec_()" in case)
    # Raised in Python code, it is printed as python3 prints it; that is no
    # uncaught exception that fails the run.
    assert ("KeyboardInterrupt" in err) == ("finally" in body), err
    assert "uncaught exception" not in err


def test_ctrl_c_in_a_console_line_stops_it_and_the_rest_of_the_paste(tmp_path):
    # As in Python's console: the KeyboardInterrupt is shown and the console
    # goes on; the lines pasted after the one it stopped are dropped.
    status, out, err = host_interrupted(tmp_path, """
        import vnhost
        from PySide2 import QtCore, QtTest, QtWidgets
        line = vnhost.main_window().findChild(QtWidgets.QLineEdit, "console")
        line.setText("import sys; print('ready', file=sys.__stdout__, flush=True)\\n"
                     "while True: pass\\n\\nprint('after the loop')")
        QtTest.QTest.keyClick(line, QtCore.Qt.Key_Return)
        print(repr(vnhost.history()[-1]), any("after the loop" in e for e in vnhost.history()), flush=True)
        vnhost.quit(4)
    """, markers=["ready\n"])
    assert status == 4, err
    last, after_the_loop = out.splitlines()[-1].rsplit(" ", 1)
    assert eval(last).startswith("[error] console: ") and eval(last).endswith("KeyboardInterrupt")
    assert after_the_loop == "False"


# A second Ctrl-C ends the program at once while the first is still under
# way (the code that caught it has not gone back to the event loop, or the
# run is ending); once the code went back to the loop, one is a first again.
SECOND = {
    "while the code that caught the first goes on": (busy("""
        except KeyboardInterrupt:
            print("caught", flush=True)
            while True:
                pass
    """), ["ready\n", "caught\n"], ["ready", "caught"]),
    "while the exit handlers run": ("""
        import atexit, time
        from PySide2 import QtCore
        def stuck():
            print("exiting", flush=True)
            while True:
                time.sleep(0.05)
        atexit.register(stuck)
        timer = QtCore.QTimer()
        timer.start(1000)
        print("ready", flush=True)
    """, ["ready\n", "exiting\n"], ["ready", "exiting"]),
    "after the code went back to the event loop": (busy("""
        except KeyboardInterrupt:
            pass
        from PySide2 import QtCore
        timer = QtCore.QTimer()
        timer.start(1000)
        QtCore.QTimer.singleShot(100, lambda: print("back in the loop", flush=True))
    """), ["ready\n", "back in the loop\n"], ["ready", "back in the loop", "atexit"]),
}


@pytest.mark.parametrize("case", sorted(SECOND))
def test_a_second_ctrl_c(tmp_path, case):
    body, markers, printed = SECOND[case]
    status, out, err = host_interrupted(tmp_path, body, markers=markers)
    assert (status, out.splitlines()) == (-signal.SIGINT, printed), err
