"""The host application end to end: the vnhost program, its console, its
settings, and the example scripts."""
import code
import contextlib
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap

import pytest
from PySide2 import QtCore, QtGui, QtTest, QtWidgets

from conftest import PYTHON, ROOT, VNHOST, run_python, run_vnhost

import vnhost
import vnprobe

EXAMPLES = sorted(p for p in (ROOT / "examples").glob("*.py") if p.name != "demo.py")


def write_script(tmp_path, body, name="script.py"):
    path = tmp_path / name
    path.write_text(textwrap.dedent(body))
    return path


def distinct_colors(png):
    image = QtGui.QImage(str(png))
    assert not image.isNull()
    step = max(1, image.width() // 80)
    return {image.pixel(x, y) for x in range(0, image.width(), step)
            for y in range(0, image.height(), step)}


def run_demo(tmp_path, *before):
    """Runs the demo as `./run demo` does (from the checkout, the script named
    relative to it), with its log and screenshot in tmp_path; `before` are
    scripts run first."""
    png, log = tmp_path / "demo.png", tmp_path / "demo-log.txt"
    return run_vnhost("--offscreen", "--screenshot", png, *before, "examples/demo.py", log, cwd=ROOT,
                      env={"XDG_CONFIG_HOME": str(tmp_path / "cfg")})


def test_demo_writes_screenshot_and_a_log_that_agrees_with_its_summary(tmp_path):
    # Twice: the second run saves over the first run's log, which its Save
    # dialog asks about.
    png, log = tmp_path / "demo.png", tmp_path / "demo-log.txt"
    for run in (1, 2):
        result = run_demo(tmp_path)
        assert result.returncode == 0, f"run {run}: {result.stderr}"
        assert len(distinct_colors(png)) > 20  # real text and the banner, not a blank window
        lines = log.read_text(encoding="utf-8").splitlines()
        assert f"host log entries saved: {len(lines)}" in result.stdout
        assert f"last saved entry: {lines[-1]}" in result.stdout
        assert sum("thread " in line for line in lines) == 20
        assert "key presses counted by the Python event filter: 5" in result.stdout
        assert f"'demo/runs': {run}" in result.stdout
        # What the picture shows of the log: its last entry, the host's own
        # on the script's end, and no directory of this machine.
        shown = [line for line in result.stdout.splitlines() if "last entry shown: " in line]
        assert shown == ["  last entry shown: [info] vnhost: script examples/demo.py finished in "
                         + shown[0].rsplit(" in ", 1)[-1]], result.stdout
        for line in lines + shown:
            assert str(ROOT) not in line and str(tmp_path) not in line, line


# Each spoils the demo's picture from the event loop's first turn, before the
# demo's own check of what its screenshot shows, which must refuse it.
SPOILED_DEMO = {
    "log scrolled up": ("vnhost.messages()._theLog.verticalScrollBar().setValue(0)",
                        "the log is not at its end"),
    "view not drawn": ("vnhost.messages()._theLog.viewport().hide()",
                       "nothing is drawn where the last entry is shown"),
}


@pytest.mark.parametrize("spoiler", SPOILED_DEMO, ids=list(SPOILED_DEMO))
def test_demo_refuses_a_picture_without_its_last_entry(tmp_path, spoiler):
    spoil, refusal = SPOILED_DEMO[spoiler]
    first = write_script(tmp_path, f"""
        import runpy, sys
        from PySide2 import QtCore
        import vnhost
        QtCore.QTimer.singleShot(0, lambda: {spoil})
        sys.argv = sys.argv[1:]
        runpy.run_path(sys.argv[0], run_name="__main__")
    """)
    result = run_demo(tmp_path, first)
    assert result.returncode == 1, result.stdout + result.stderr
    assert refusal in result.stderr
    assert "last entry shown" not in result.stdout


@pytest.mark.parametrize("example", EXAMPLES, ids=lambda p: p.name)
def test_examples_run_offscreen(example, tmp_path):
    result = run_vnhost("--offscreen", example, env={"XDG_CONFIG_HOME": str(tmp_path)}, timeout=30)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("options", [[], ["--screenshot", "shot.png"]], ids=["plain", "screenshot"])
def test_an_offscreen_start_prints_no_size_hint_warning_and_keeps_other_warnings(tmp_path, options):
    script = write_script(tmp_path, """
        import vnhost
        from PySide2 import QtCore
        QtCore.qWarning("a warning of the script's own")
        vnhost.quit(0)
    """)
    result = run_vnhost("--offscreen", *options, script, cwd=tmp_path, env={"XDG_CONFIG_HOME": str(tmp_path)})
    assert result.returncode == 0, result.stdout + result.stderr
    assert "propagateSizeHints" not in result.stderr
    assert "a warning of the script's own" in result.stderr


# Arguments as a script sees them, with Python's own allocator and with its
# debug allocator, which aborts on text freed by another allocator than the
# one that made it.
ARGUMENTS = ["a b", "--offscreen", "grüße", "\udcff"]  # the last: a byte no encoding reads


@pytest.mark.parametrize("allocator", ["default", "debug"])
def test_script_gets_its_arguments_as_python_does_and_quit_sets_the_status(tmp_path, allocator):
    env = {"PYTHONMALLOC": allocator}
    python = subprocess.run([PYTHON, "-c", "import sys; print(ascii(sys.argv[1:]))", *ARGUMENTS],
                            capture_output=True, text=True, timeout=60, env={**os.environ, **env})
    assert python.returncode == 0, python.stderr
    script = write_script(tmp_path, """
        import sys, vnhost
        print(ascii(sys.argv[1:]))
        assert vnhost.messages() is vnhost.messages()
        vnhost.quit(7)
    """)
    result = run_vnhost("--offscreen", script, *ARGUMENTS, env=env)
    assert result.returncode == 7, result.stderr
    assert result.stdout.splitlines() == python.stdout.splitlines() == [ascii(ARGUMENTS)]


def test_failing_script_gives_status_1_and_a_logged_traceback(tmp_path):
    out = tmp_path / "history.txt"
    script = write_script(tmp_path, f"""
        import atexit, vnhost
        def dump():
            with open({str(out)!r}, "w") as f:
                f.write("\\n".join(vnhost.history()))
        atexit.register(dump)
        def inner():
            raise ValueError("boom from the script")
        inner()
    """)
    result = run_vnhost("--offscreen", script)
    assert result.returncode == 1
    assert "Traceback (most recent call last)" in result.stderr
    assert "ValueError: boom from the script" in result.stderr
    assert "runpy" not in result.stderr  # the runner's own frames are left out
    history = out.read_text()
    assert "[error] vnhost: script" in history
    assert "ValueError: boom from the script" in history
    assert "in inner" in history


def test_sys_exit_status_is_the_program_status(tmp_path):
    script = write_script(tmp_path, "import sys\nsys.exit(5)\n")
    assert run_vnhost("--offscreen", script).returncode == 5


def test_probe_module_reaches_the_host_program_s_own_log(tmp_path):
    script = write_script(tmp_path, """
        import vnhost, vnprobe
        log = vnhost.messages()
        assert vnprobe.hand_again(log) is log
        assert vnprobe.cpp_type_name(log) == "11VnMessageUI"  # the host's own, not a wrapper
        vnprobe.log_to(log, 1, "from the probe")
        assert vnhost.history()[-1].endswith("probe: from the probe"), vnhost.history()
        vnhost.quit(9)
    """)
    result = run_vnhost("--offscreen", script, env={"XDG_CONFIG_HOME": str(tmp_path / "cfg")})
    assert result.returncode == 9, result.stdout + result.stderr


# Offscreen nobody can close the window: a script that returns without
# quit() ends the program once it has left nothing running that could still
# call quit(); timers and threads it started keep the program alive.
OFFSCREEN_ENDINGS = {
    "nothing left running": ("", 0),
    "single-shot timer": ("QtCore.QTimer.singleShot(300, lambda: vnhost.quit(3))", 3),
    "repeating timer": ("""
        ticks = []
        def tick():
            ticks.append(1)
            if len(ticks) == 5:
                vnhost.quit(len(ticks))
        timer = QtCore.QTimer(interval=50, timeout=tick)
        timer.start()
    """, 5),
    "timer started by a timer": ("""
        def second():
            QtCore.QTimer.singleShot(200, lambda: vnhost.quit(4))
        QtCore.QTimer.singleShot(200, second)
    """, 4),
    "python thread": ("""
        import threading, time
        threading.Thread(target=lambda: (time.sleep(0.5), vnhost.quit(6))).start()
    """, 6),
    "qthread": ("""
        class Worker(QtCore.QThread):
            def run(self):
                self.msleep(500)
        worker = Worker()
        worker.finished.connect(lambda: vnhost.quit(7))
        worker.start()
    """, 7),
}


@pytest.mark.parametrize("case", sorted(OFFSCREEN_ENDINGS))
def test_offscreen_script_without_quit_ends_when_nothing_is_left_running(tmp_path, case):
    body, status = OFFSCREEN_ENDINGS[case]
    out = tmp_path / "history.txt"
    prelude = textwrap.dedent(f"""
        import atexit, vnhost
        from PySide2 import QtCore
        atexit.register(lambda: open({str(out)!r}, "w").write("\\n".join(vnhost.history())))
    """)
    script = write_script(tmp_path, prelude + textwrap.dedent(body))
    result = run_vnhost("--offscreen", script, env={"XDG_CONFIG_HOME": str(tmp_path / "cfg")}, timeout=30)
    assert result.returncode == status, result.stdout + result.stderr
    ended_by_itself = "the script left nothing running and did not call quit(): ending" in out.read_text()
    assert ended_by_itself == (status == 0)


@pytest.mark.parametrize("target", ["missing-dir/shot.png", "/proc/shot.png"])
def test_unwritable_screenshot_gives_a_clear_error_and_status_2(tmp_path, target):
    script = write_script(tmp_path, "pass\n")
    path = tmp_path / target if not target.startswith("/") else pathlib.Path(target)
    result = run_vnhost("--offscreen", "--screenshot", path, script)
    assert result.returncode == 2
    assert "cannot write screenshot" in result.stderr
    assert str(path) in result.stderr


def test_unknown_option_is_refused():
    result = run_vnhost("--no-such-option")
    assert result.returncode == 2
    assert "unknown option --no-such-option" in result.stderr


# Every kind of value settings hold, as the next run must read it back.
TYPED_SETTINGS = {
    "bool": True, "false": False, "int": 640, "negative": -3, "big int": 2**62 + 1,
    "float": 0.5, "whole float": 2.0, "inf": float("inf"),
    "str": "dé mo", "bytes": b"abc\x00\xff", "none": None,
    "list": [10, "x", 1.5, None, b"y"], "str list": ["a", "b"], "empty list": [],
    "dict": {"k": [1, {"deep": b"z"}], "dict": {"float": 1.0}}, "empty dict": {},
}


def test_settings_keep_their_types_across_a_restart(tmp_path):
    env = {"XDG_CONFIG_HOME": str(tmp_path / "cfg")}
    first = write_script(tmp_path, f"""
        import vnhost
        inf = float("inf")
        vnhost.set_settings({TYPED_SETTINGS!r})
        vnhost.quit(0)
    """, "first.py")
    second = write_script(tmp_path, """
        import vnhost
        print(repr(vnhost.settings()))
        vnhost.quit(0)
    """, "second.py")
    assert run_vnhost("--offscreen", first, env=env).returncode == 0
    result = run_vnhost("--offscreen", second, env=env)
    assert result.returncode == 0, result.stderr
    stored = eval(result.stdout.strip().splitlines()[-1], {"inf": float("inf")})
    assert stored == TYPED_SETTINGS
    assert {k: type(v) for k, v in stored.items()} == {k: type(v) for k, v in TYPED_SETTINGS.items()}
    assert type(stored["dict"]["dict"]["float"]) is float
    # A readable text file where the docs say.
    text = (tmp_path / "cfg" / "vnui" / "vnhost.json").read_text(encoding="utf-8")
    assert '"str": "dé mo"' in text and '"int": 640' in text


# --- the host's log or window deleted by a script --------------------------------------

USES = {
    "log": "vnhost.log(1, 'after')",
    "messages": "vnhost.messages()",
    "history": "vnhost.history()",
    "actions": "vnhost.actions()",
    "set_actions": "vnhost.set_actions([])",
}
DELETIONS = {
    "log, deleteLater": ("vnhost.messages().deleteLater()", "the host's message log has been deleted",
                         sorted(USES)),
    "log, from C++": ("vnprobe.delete_qobject(vnhost.messages())", "the host's message log has been deleted",
                      sorted(USES)),
    "main window": ("vnhost.main_window().deleteLater()", "the host's main window has been deleted",
                    sorted(USES) + ["main_window"]),
}


@pytest.mark.parametrize("deletion", sorted(DELETIONS))
def test_functions_raise_once_the_host_s_log_or_window_is_gone(tmp_path, deletion):
    delete, message, names = DELETIONS[deletion]
    uses = dict(USES, main_window="vnhost.main_window()")
    script = write_script(tmp_path, f"""
        import threading, vnhost, vnprobe
        from PySide2 import QtCore
        {delete}
        QtCore.QCoreApplication.sendPostedEvents(None, QtCore.QEvent.DeferredDelete)
        raised = {{}}
        def attempt(name, use):
            try:
                use()
            except RuntimeError as error:
                raised[name] = str(error)
        for name, use in {{{", ".join(f"{n!r}: lambda: {uses[n]}" for n in names)}}}.items():
            attempt(name, use)
        worker = threading.Thread(target=attempt, args=("log from a thread", lambda: vnhost.log(1, "x")))
        worker.start()
        worker.join(30)
        print(sorted(raised.items()))
        vnhost.quit(0)
    """)
    result = run_vnhost("--offscreen", script, env={"XDG_CONFIG_HOME": str(tmp_path / "cfg")})
    assert result.returncode == 0, result.stdout + result.stderr
    raised = dict(eval(result.stdout.strip().splitlines()[-1]))
    expected = {name: f"{name}(): {message}" for name in names}
    expected["log from a thread"] = "log(): the host's message log has been deleted"
    assert raised == expected


@pytest.mark.parametrize("ending", ["quit", "idle"])
def test_host_goes_on_after_its_log_is_deleted(tmp_path, ending):
    # The host's own entries ("script … finished", the idle end's) find no
    # log: the run ends as the script asks, or by itself, without a crash.
    script = write_script(tmp_path, f"""
        import vnhost
        from PySide2 import QtCore
        vnhost.messages().deleteLater()
        if {ending == "quit"}:
            QtCore.QTimer.singleShot(200, lambda: vnhost.quit(3))
    """)
    result = run_vnhost("--offscreen", script, env={"XDG_CONFIG_HOME": str(tmp_path / "cfg")})
    assert result.returncode == (3 if ending == "quit" else 0), result.stdout + result.stderr
    assert result.stderr == ""


def test_the_log_holds_only_what_the_run_caused(tmp_path):
    # Nothing is logged on its own while the host waits (six seconds here).
    script = write_script(tmp_path, """
        import vnhost
        from PySide2 import QtCore
        vnhost.log(1, "from the script")
        def done():
            print(repr(vnhost.history()))
            vnhost.quit(0)
        QtCore.QTimer.singleShot(6000, done)
    """)
    result = run_vnhost("--offscreen", script, env={"XDG_CONFIG_HOME": str(tmp_path / "cfg")})
    assert result.returncode == 0, result.stderr
    history = eval(result.stdout)
    assert history[:2] == ["[info] vnhost: vnhost started", f"[info] vnhost: running script {script}"]
    assert history[2] == "[info] script: from the script"
    assert history[3].startswith(f"[info] vnhost: script {script} finished in ") and len(history) == 4


def test_an_uncaught_exception_in_an_override_is_logged(tmp_path):
    script = write_script(tmp_path, """
        import vnhost, VnMessageUI
        from PySide2 import QtCore, QtWidgets
        class Failing(VnMessageUI.VnMessageUI):
            def event(self, event):
                if event.type() == QtCore.QEvent.User:
                    raise ValueError("not ready")
                return super().event(event)
        log = Failing()
        assert QtWidgets.QApplication.sendEvent(log, QtCore.QEvent(QtCore.QEvent.User)) is False
        # The console reports its own errors, once.
        from PySide2 import QtTest
        line = vnhost.main_window().findChild(QtWidgets.QLineEdit, "console")
        QtTest.QTest.keyClicks(line, "1/0")
        QtTest.QTest.keyClick(line, QtCore.Qt.Key_Return)
        QtCore.QTimer.singleShot(0, lambda: 1 / 0)  # a timer callback's, too
        def done():
            print(repr([entry for entry in vnhost.history() if entry.startswith("[error]")]))
            vnhost.quit(0)
        QtCore.QTimer.singleShot(50, done)
    """)
    result = run_vnhost("--offscreen", script, env={"XDG_CONFIG_HOME": str(tmp_path / "cfg")})
    # Offscreen, a reported exception makes the run fail although the script
    # asks for 0; the console's own error is no uncaught exception.
    assert result.returncode == 1, result.stdout + result.stderr
    assert "vnhost: exit status 1: 2 uncaught exceptions were reported (above)" in result.stderr
    override, console, callback = eval(result.stdout.strip().splitlines()[-1])
    assert console.startswith("[error] console: Traceback") and console.endswith("division by zero")
    assert override.startswith("[error] python: uncaught exception:\nTraceback (most recent call last):")
    assert 'in event\n    raise ValueError("not ready")' in override and override.endswith("ValueError: not ready")
    assert callback.endswith("ZeroDivisionError: division by zero")
    assert "ValueError: not ready" in result.stderr  # printed as well


# --- in-process: the module's host window and state ---------------------------------

@pytest.fixture
def console(qapp):
    window = vnhost.main_window()
    line = window.findChild(QtWidgets.QLineEdit, "console")
    assert line is not None

    def enter(text):
        line.setText(text)  # as typed; keyClicks() cannot type every character
        QtTest.QTest.keyClick(line, QtCore.Qt.Key_Return)
        return vnhost.history()

    yield enter
    # A statement left open ends here, not in the next test's first line.
    if window.findChild(QtWidgets.QLabel, "prompt").text() == "...":
        enter("")


def test_console_lines_run_in_one_namespace_and_output_goes_to_the_log(console):
    console("answer = 6 * 7")
    history = console("print(answer)")
    assert history[-2].endswith(">>> print(answer)")
    assert history[-1] == "[info] console: 42"


@pytest.mark.parametrize("line, expected", [
    ("1/0", "ZeroDivisionError: division by zero"),
    ("def f(:", "SyntaxError"),
    ("undefined_name", "NameError: name 'undefined_name' is not defined"),
    # As in Python's console, an empty line leaves "if True:" open; the next one fails.
    ("if True:\n\nprint(1)", "IndentationError: expected an indented block"),
])
def test_console_errors_appear_in_the_log(console, line, expected):
    for part in line.split("\n"):
        last = console(part)[-1]
    assert last.startswith("[error] console:")
    assert expected in last


@pytest.mark.parametrize("lines, echoed, output", [
    (["for i in range(3): print(i)", ""], [">>> for i in range(3): print(i)"], "0\n1\n2"),
    (["def twice(x):", "    y = 2 * x", "    return y", "", "twice(21)"],
     [">>> def twice(x):", "...     y = 2 * x", "...     return y", ">>> twice(21)"], "42"),
    (["if True:", "    raise ValueError('in a block')", ""], [">>> if True:", "...     raise ValueError('in a block')"],
     "ValueError: in a block"),
])
def test_console_takes_continuation_lines_as_pythons_console_does(console, lines, echoed, output):
    window = vnhost.main_window()
    prompts = []
    before = len(vnhost.history())
    for line in lines:
        console(line)
        prompts.append(window.findChild(QtWidgets.QLabel, "prompt").text())
    entries = vnhost.history()[before:]
    # The empty line that ends a block runs it and shows nothing itself.
    assert [e[len("[info] console: "):] for e in entries if e.startswith("[info] console: >>>")
            or e.startswith("[info] console: ...")] == echoed
    assert entries[-1].endswith(output)
    assert prompts == ["..."] * (len(lines) - 1 - (lines[-1] != "")) + [">>>"] * (1 + (lines[-1] != ""))
    # The statement is done: the next line starts afresh.
    assert console("print('after')")[-1] == "[info] console: after"


def test_the_console_predefines_vnhost_and_VnMessageUI(console):
    assert console("vnhost.log(2, 'typed first')")[-1] == "[warning] script: typed first"
    assert console("print(VnMessageUI.VnMessageUI is type(vnhost.messages()))")[-1] == "[info] console: True"


def test_vnhost_quit_typed_into_the_console_ends_the_program(tmp_path):
    script = write_script(tmp_path, """
        import vnhost
        from PySide2 import QtCore, QtTest, QtWidgets
        def type_quit():
            line = vnhost.main_window().findChild(QtWidgets.QLineEdit, "console")
            QtTest.QTest.keyClicks(line, "vnhost.quit(3)")
            QtTest.QTest.keyClick(line, QtCore.Qt.Key_Return)
        QtCore.QTimer.singleShot(0, type_quit)
    """)
    result = run_vnhost("--offscreen", script, env={"XDG_CONFIG_HOME": str(tmp_path / "cfg")})
    assert result.returncode == 3, result.stdout + result.stderr


def paste(text):
    """Pastes text into the console as a user does (Ctrl+V), then presses Return."""
    line = vnhost.main_window().findChild(QtWidgets.QLineEdit, "console")
    QtWidgets.QApplication.clipboard().setText(text)
    QtTest.QTest.keyClick(line, QtCore.Qt.Key_V, QtCore.Qt.ControlModifier)
    assert line.text() == text  # the console's line holds the paste whole
    QtTest.QTest.keyClick(line, QtCore.Qt.Key_Return)


def typed_into_pythons_console(lines):
    """What code.InteractiveConsole does with the lines typed one by one:
    (the echo, with the prompt each line was typed at, its output, whether
    it waits for more)."""
    interactive = code.InteractiveConsole({"__name__": "__console__"})
    echoed, out, more = [], io.StringIO(), False
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
        for line in lines:
            if line:
                echoed.append(("... " if more else ">>> ") + line)
            more = interactive.push(line)
    return echoed, out.getvalue().rstrip("\n"), more


@pytest.mark.parametrize("text", [
    "pasted_a = 1\npasted_b = 2\nprint(pasted_a + pasted_b)",
    "def pasted_f():\n    return 5\n\nprint(pasted_f())\n",
    # No empty line ends the block: Python's console fails the same way.
    "for pasted_i in range(2):\n    print(pasted_i)\nprint('done')",
    "print(1)\n1/0\nprint(2)",
    "pasted_x = 7\r\nprint(pasted_x)\r\n",
    "class Pasted:\n    a = 1\n\n    b = 2\n",
    "if True:\n    print('left open')",
], ids=["statements", "block", "block-unended", "error-between", "crlf", "blank-in-class", "open"])
def test_the_console_takes_a_paste_as_pythons_console_takes_the_lines_typed(console, text):
    lines = re.split(r"\r\n|[\r\n]", text)
    echoed, output, more = typed_into_pythons_console(lines)
    before = len(vnhost.history())
    paste(text)
    entries = vnhost.history()[before:]
    echo = [e[len("[info] console: "):] for e in entries if re.match(r"\[info\] console: (>>>|\.\.\.) ", e)]
    shown = "\n".join(re.sub(r"^\[\w+\] console: ", "", e) for e in entries
                      if not re.match(r"\[info\] console: (>>>|\.\.\.) ", e))
    assert (echo, shown) == (echoed, output)
    assert vnhost.main_window().findChild(QtWidgets.QLabel, "prompt").text() == ("..." if more else ">>>")


def test_a_pasted_line_longer_than_a_line_edit_takes_reaches_python_whole(console):
    # QLineEdit's default limit is 32767 characters.
    paste("pasted_long = '" + "x" * 40000 + "'")
    assert console("print(len(pasted_long))")[-1] == "[info] console: 40000"


def test_console_output_keeps_nul_characters(console):
    assert console("print('a\\x00b')")[-1] == "[info] console: a\x00b"
    assert console("'x\\x00y'")[-1] == "[info] console: 'x\\x00y'"


def test_a_console_line_with_nul_reaches_python_whole(console):
    # Typed from C++ (PySide2's str conversion stops at a NUL): the echo and
    # the compiler see the whole line, and the compiler's refusal is the
    # console's own error, not an uncaught exception.
    line = vnhost.main_window().findChild(QtWidgets.QLineEdit, "console")
    assert vnprobe.set_line_text(line, b"print(1)\x00junk") == len("print(1)\x00junk")
    QtTest.QTest.keyClick(line, QtCore.Qt.Key_Return)
    history = vnhost.history()
    assert history[-2] == "[info] console: >>> print(1)\x00junk"
    assert history[-1] == "[error] console: ValueError: source code string cannot contain null bytes"


def test_console_survives_sys_exit(console):
    assert "SystemExit is ignored" in console("import sys; sys.exit(3)")[-1]


@pytest.mark.parametrize("setter, getter, bad", [
    (vnhost.set_settings, vnhost.settings, {"key": object()}),
    (vnhost.set_settings, vnhost.settings, {"": 1}),
    (vnhost.set_settings, vnhost.settings, [("a", 1)]),
    (vnhost.set_settings, vnhost.settings, {1: "not a str key"}),
    (vnhost.set_values, vnhost.values, 5),
    (vnhost.set_values, vnhost.values, {"a": 1}),
    (vnhost.set_actions, vnhost.actions, [QtCore.QObject()]),
    (vnhost.set_actions, vnhost.actions, [None]),
])
def test_bad_input_raises_and_changes_nothing(qapp, setter, getter, bad):
    before = getter()
    with pytest.raises(TypeError):
        setter(bad)
    assert getter() == before


# Sequences whose own code drops the only reference to an action while
# set_actions() reads them: the action would be deleted under the menu. Run
# with Python's debug allocator, which overwrites what is freed, so a read of
# a deleted action crashes every time.
DROPPING_SEQUENCES = """
from PySide2 import QtWidgets
app = QtWidgets.QApplication([])
import vnhost

class ClearsWhenIterated(list):
    def __iter__(self):
        self.clear()
        return list.__iter__(self)

class DropsTheFirstWhenTheSecondIsRead(list):
    def __getitem__(self, index):
        item = list.__getitem__(self, index)
        if index == 1:
            list.__setitem__(self, 0, None)
        return item

actions = KIND([QtWidgets.QAction("one"), QtWidgets.QAction("two")])
vnhost.set_actions(actions)
del actions
print([action.text() for action in vnhost.actions()])
print([action.text() for action in vnhost.messages().actions()])
"""


@pytest.mark.parametrize("kind, kept", [("ClearsWhenIterated", []),
                                        ("DropsTheFirstWhenTheSecondIsRead", ["one", "two"])])
def test_set_actions_holds_the_actions_a_sequence_drops_while_read(kind, kept):
    result = run_python(DROPPING_SEQUENCES.replace("KIND", kind), env={"PYTHONMALLOC": "debug"})
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines() == [repr(kept)] * 2


def test_set_values_and_actions_replace_the_host_state(qapp):
    vnhost.set_values([1, "two", [3.0]])
    assert vnhost.values() == [1, "two", [3.0]]
    first, second = QtWidgets.QAction("first"), QtWidgets.QAction("second")
    vnhost.set_actions([first, second])
    assert vnhost.actions() == [first, second]
    assert vnhost.messages().actions() == [first, second]
    vnhost.set_actions(actions=[second])
    assert vnhost.actions() == [second]


@pytest.mark.parametrize("status", [-1, 256, 999])
def test_quit_refuses_statuses_a_process_cannot_have(qapp, status):
    with pytest.raises(ValueError, match=rf"quit\(\): status must be in 0..255, not {status}"):
        vnhost.quit(status)


def test_settings_file_that_no_run_wrote_raises(qapp, tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path))
    assert vnhost.settings() == {}  # none yet
    vnhost.set_settings({"n": 1})
    path = tmp_path / "vnui" / "vnhost.json"
    for text, reason in [("{not json", "cannot read"), ('{"n": {"what": 1}}', "the value of 'n' is not a stored setting")]:
        path.write_text(text)
        with pytest.raises(RuntimeError, match=f"settings\\(\\): cannot read {path}: .*") as raised:
            vnhost.settings()
        assert reason in str(raised.value)
    vnhost.set_settings({"n": 2})  # replaces the broken file
    assert vnhost.settings() == {"n": 2}
    # A config directory that cannot be made: OSError, and nothing changes.
    (tmp_path / "file").write_text("")
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "file"))
    with pytest.raises(OSError, match=r"set_settings\(\): cannot write .*vnhost.json: cannot create the directory"):
        vnhost.set_settings({"n": 3})


def test_settings_of_the_former_ini_file_are_read_until_the_first_write(qapp, tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path))
    former = QtCore.QSettings(str(tmp_path / "vnui" / "vnhost.ini"), QtCore.QSettings.IniFormat)
    former.setValue("editor/font", "Mono")
    former.setValue("editor/size", 11)
    former.sync()
    # As that file gives them (text, from another process; this one's QSettings cache keeps the int).
    assert {key: str(value) for key, value in vnhost.settings().items()} == {"editor/font": "Mono",
                                                                           "editor/size": "11"}
    vnhost.set_settings({"editor/size": 12})
    assert vnhost.settings() == {"editor/size": 12}
    assert (tmp_path / "vnui" / "vnhost.json").exists()


def test_log_arguments(qapp):
    vnhost.log(3, "an error", source="tests")
    assert vnhost.history()[-1] == "[error] tests: an error"
    vnhost.log(level=1, text="by keyword")
    assert vnhost.history()[-1] == "[info] script: by keyword"
    with pytest.raises(ValueError):
        vnhost.log(-1, "negative level")
    with pytest.raises(TypeError):
        vnhost.log("1", "level must be an int")


@pytest.mark.parametrize("code, message", [
    ("import VnMessageUI; VnMessageUI.VnMessageUI()",
     "VnMessageUI.VnMessageUI(): a QApplication must exist before a widget is made"),
    ("import vnprobe; vnprobe.make_widget()", "make_widget(): a QApplication must exist first"),
    ("import vnhost; vnhost.messages()", "messages(): a QApplication must exist first"),
    ("import vnhost; vnhost.main_window()", "main_window(): a QApplication must exist first"),
])
def test_widgets_without_an_application_raise_instead_of_aborting(python_runner, code, message):
    # Qt itself would abort the process (as a PySide2 QWidget() does here).
    result = python_runner(f"""
try:
    {code}
except RuntimeError as e:
    print("raised:", e)
""")
    assert result.returncode == 0, result.stderr
    assert f"raised: {message}" in result.stdout


# Runs an example in a real window (Xvfb) and, from the event loop that runs
# after the script, reports whether it runs (a program ending at once only
# delivers what is pending, outside any loop) and whether the window and the
# example's dock are shown; grabs the window and closes it, as a user would.
IN_A_WINDOW = """
import runpy, sys
from PySide2 import QtCore, QtWidgets
import vnhost

example, shot = sys.argv[1], sys.argv[2]
runpy.run_path(example, run_name="__main__")

def look():
    window = vnhost.main_window()
    docks = [d for d in window.findChildren(QtWidgets.QDockWidget) if d.isVisible()]
    print("after the script: event loop", QtCore.QThread.currentThread().loopLevel(),
          "window shown", window.isVisible(), "docks shown", len(docks), flush=True)
    window.grab().save(shot)
    window.close()

QtCore.QTimer.singleShot(0, look)
"""


@pytest.mark.skipif(shutil.which("xvfb-run") is None, reason="Xvfb is not installed")
def test_the_form_example_stays_open_in_a_window_until_it_is_closed(tmp_path):
    driver = write_script(tmp_path, IN_A_WINDOW, name="in_a_window.py")
    shot = tmp_path / "form.png"
    result = subprocess.run(
        ["xvfb-run", "-a", str(VNHOST), str(driver), str(ROOT / "examples" / "log_form.py"), str(shot)],
        env={**os.environ, "QT_QPA_PLATFORM": "xcb", "XDG_CONFIG_HOME": str(tmp_path / "cfg")},
        capture_output=True, text=True, timeout=90, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    # The old example quit with the script, before the loop ever ran.
    assert "after the script: event loop 1 window shown True docks shown 1" in result.stdout, result.stdout + result.stderr
    assert len(distinct_colors(shot)) > 20  # the form's text, not a blank window
