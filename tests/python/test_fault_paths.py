"""saveLog when the file system fails it: a full disk, a target that is no
regular file, a read-only directory, a directory that vanishes before or
during the save, and a widget deleted while its dialog is open.

Each case runs the binding's saveLog (the host's dialog, then its atomic
save) in a fresh interpreter, so a crash fails that case alone. The rule: the
old file is intact, an error entry names the path and the reason, and the
process goes on: the widget logs and saves again."""
import json
import os
import shutil
import stat
import textwrap

import pytest

from conftest import run_python

OLD = "old content\n"
ROOT_USER = os.geteuid() == 0

# Runs in the fresh interpreter. The widget gets `entries` entries; each
# saveLog's dialog is answered by `on_dialog` (Python source run with
# `dialog`, `widget` and `path` at hand), after `prepare` ran. Then, unless
# the widget is gone, a second save to `again` must work. Prints one line:
# RESULT <json>.
SCRIPT = textwrap.dedent('''
    import json, os, resource, shutil, signal, sys, threading
    from PySide2 import QtCore, QtWidgets
    app = QtWidgets.QApplication([])
    import VnMessageUI, vnprobe, shiboken2
    from vnmessageui_dialogs import answer_file_dialog, answering_file_dialog

    args = json.loads(sys.argv[1])
    widget = VnMessageUI.VnMessageUI() if args["origin"] == "python-made" else vnprobe.make_widget()
    # Without a view many entries log fast, and a save writes the recorded
    # entries, all of them (no bound).
    widget._theLog = None
    widget.setProperty("maximumEntries", 0)
    for i in range(args["entries"]):
        vnprobe.log_to(widget, 1, "entry %d %s" % (i, "x" * 60))
    out = {"saved": [], "errors": [], "failed": [], "dialogs": 0, "notes": []}
    widget.logSaved.connect(out["saved"].append)
    widget.logSaveFailed.connect(lambda path, reason: out["failed"].append([path, reason]))
    widget.messageLogged.connect(lambda level, text: level == 3 and out["errors"].append(text))

    def save(path, on_dialog):
        respond = lambda dialog: exec(on_dialog, globals(), {"dialog": dialog, "path": path, "widget": widget})
        with answering_file_dialog(respond=respond) as answer:
            widget.saveLog()
        out["dialogs"] += len(answer.seen)

    ACCEPT = "answer_file_dialog(dialog, path)"
    exec(args["prepare"])
    save(args["path"], args.get("on_dialog", ACCEPT))
    resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    out["valid"] = shiboken2.isValid(widget)
    if out["valid"]:
        vnprobe.log_to(widget, 1, "after the failure")
        save(args["again"], ACCEPT)
        with open(args["again"], encoding="utf-8") as saved:
            out["again_lines"] = saved.read().splitlines()
    print("RESULT " + json.dumps(out))
''')

ORIGINS = ["python-made", "host-made"]
# Enough to keep the new file open for milliseconds.
ENTRIES_MID_SAVE = 200_000


def run_save(tmp_path, path, *, origin="python-made", entries=2000, prepare="", on_dialog=None):
    args = {"origin": origin, "path": str(path), "entries": entries, "prepare": prepare,
            "again": str(tmp_path / "again.txt")}
    if on_dialog:
        args["on_dialog"] = on_dialog
    done = run_python(SCRIPT.replace("sys.argv[1]", repr(json.dumps(args))), timeout=90)
    results = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
    assert done.returncode == 0 and results, f"status {done.returncode}\n{done.stdout}\n{done.stderr}"
    return json.loads(results[0][len("RESULT "):])


def assert_refused_and_goes_on(out, tmp_path, path, entries=2000):
    """No logSaved, one logSaveFailed and one error entry naming the path and
    the same reason, then a good second save with everything, the error entry
    included."""
    assert out["dialogs"] == 2 and out["saved"] == [str(tmp_path / "again.txt")]
    assert len(out["errors"]) == 1, out["errors"]
    [[failed_path, reason]] = out["failed"]
    assert failed_path == str(path) and reason
    assert out["errors"][0] == f"cannot save log to {path}: {reason}"
    lines = out["again_lines"]
    assert len(lines) == entries + 2
    assert lines[-2] == f"[error] VnMessageUI: {out['errors'][0]}"
    assert lines[-1] == "[info] probe: after the failure"


def old_file(directory):
    directory.mkdir(exist_ok=True)
    target = directory / "log.txt"
    target.write_text(OLD)
    return target


@pytest.mark.parametrize("origin", ORIGINS)
def test_full_disk_keeps_the_old_file(tmp_path, origin):
    # A file size limit makes the writes fail part way, as a full disk does.
    target = old_file(tmp_path / "logs")
    out = run_save(tmp_path, target, origin=origin, prepare=textwrap.dedent('''
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
    '''))
    assert_refused_and_goes_on(out, tmp_path, target)
    assert target.read_text() == OLD
    assert os.listdir(target.parent) == ["log.txt"]


# Names with a suffix: the dialog adds ".txt" to one without.
def fifo(directory):
    os.mkfifo(directory / "pipe.log")
    return directory / "pipe.log"


def full_device(directory):
    """A node of /dev/full's own as root, who could replace it; else a link to it."""
    target = directory / "full.log"
    if ROOT_USER:
        os.mknod(target, stat.S_IFCHR | 0o666, os.stat("/dev/full").st_rdev)
    else:
        target.symlink_to("/dev/full")
    return target


@pytest.mark.parametrize("make, is_kind", [(fifo, stat.S_ISFIFO), (full_device, stat.S_ISCHR)],
                         ids=["fifo", "/dev/full"])
def test_target_that_is_no_regular_file_is_left_alone(tmp_path, make, is_kind):
    """The atomic save renames a new file over its target, which would put a
    plain file where the device or pipe was."""
    target = make(tmp_path)
    before = os.stat(target)
    out = run_save(tmp_path, target)
    assert_refused_and_goes_on(out, tmp_path, target)
    assert out["errors"][0] == f"cannot save log to {target}: not a regular file"
    after = os.stat(target)
    assert is_kind(after.st_mode) and (after.st_ino, after.st_rdev) == (before.st_ino, before.st_rdev)


@pytest.mark.skipif(ROOT_USER, reason="root writes into read-only directories")
def test_read_only_directory_keeps_the_old_file(tmp_path):
    target = old_file(tmp_path / "logs")
    target.parent.chmod(0o555)
    try:
        out = run_save(tmp_path, target)
    finally:
        target.parent.chmod(0o755)
    assert_refused_and_goes_on(out, tmp_path, target)
    assert target.read_text() == OLD
    assert sorted(os.listdir(target.parent)) == ["log.txt"]


def test_directory_that_vanishes_after_the_choice(tmp_path):
    # Moved away once the dialog is accepted, before the host opens the file.
    target = old_file(tmp_path / "logs")
    moved = tmp_path / "moved"
    out = run_save(tmp_path, target, on_dialog=textwrap.dedent(f'''
        dialog.accepted.connect(lambda: os.rename({str(target.parent)!r}, {str(moved)!r}))
        answer_file_dialog(dialog, path)
    '''))
    assert_refused_and_goes_on(out, tmp_path, target)
    assert not target.parent.exists()
    assert (moved / "log.txt").read_text() == OLD and os.listdir(moved) == ["log.txt"]


# Moves the target's directory away while the save has its new file open: a
# thread watches this process's open files (the host saves without the
# interpreter lock) and renames the directory when one lies in it.
MOVE_MID_SAVE = textwrap.dedent('''
    def move_when_open(directory, moved):
        while not stop.is_set():
            for fd in os.listdir("/proc/self/fd"):
                try:
                    link = os.readlink("/proc/self/fd/" + fd)
                except OSError:
                    continue
                if link.startswith(directory + "/") and not link.endswith("/log.txt"):
                    os.rename(directory, moved)
                    out["notes"].append("moved while open")
                    return
    stop = threading.Event()
    mover = threading.Thread(target=move_when_open, args=(os.path.dirname(args["path"]), args["moved"]))
    mover.start()
    widget.logSaved.connect(lambda path: stop.set())
    widget.messageLogged.connect(lambda level, text: stop.set())
''')


@pytest.mark.alone  # the mover thread must catch a save that lasts milliseconds
@pytest.mark.timeout(5 * 120 + 60)
def test_directory_that_vanishes_while_the_file_is_written(tmp_path):
    target = old_file(tmp_path / "logs")
    moved = tmp_path / "moved"
    prepare = MOVE_MID_SAVE.replace('args["moved"]', repr(str(moved)))
    for _ in range(5):  # the thread may miss a save that is over too soon
        out = run_save(tmp_path, target, entries=ENTRIES_MID_SAVE, prepare=prepare)
        if out["errors"]:
            break
        assert out["saved"][0] == str(target)  # missed: the save went through
        shutil.rmtree(moved, ignore_errors=True)
        old_file(target.parent)
    assert out["notes"] == ["moved while open"]
    assert_refused_and_goes_on(out, tmp_path, target, entries=ENTRIES_MID_SAVE)
    assert (moved / "log.txt").read_text() == OLD and os.listdir(moved) == ["log.txt"]


@pytest.mark.parametrize("origin", ORIGINS)
@pytest.mark.parametrize("delete", ["widget.deleteLater()", "vnprobe.delete_qobject(widget)"],
                         ids=["deleteLater", "C++ deletion"])
def test_widget_deleted_while_its_dialog_is_open(tmp_path, origin, delete):
    """The dialog is the widget's child: deleting the widget from the
    dialog's event loop takes the dialog with it, and saveLog returns."""
    out = run_save(tmp_path, tmp_path / "never.txt", origin=origin, on_dialog=delete)
    assert out["dialogs"] == 1 and out["valid"] is False
    assert out["saved"] == [] and out["errors"] == [] and out["failed"] == []
    assert not (tmp_path / "never.txt").exists()
