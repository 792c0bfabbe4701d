"""Settings and log saves run by a user who is not root, among files and
directories that user may not change: each refusal says why, and every file
is left as it was, its owner too. The suite runs as root, so the cases drop to
the user nobody (and skip where the suite is not root)."""
import json
import os
import shutil
import subprocess
import tempfile
import textwrap
from pathlib import Path

import pytest

from conftest import PYTHON, PYTHON_DIR

if os.geteuid() != 0:
    pytest.skip("the cases drop from root to another user", allow_module_level=True)

NOBODY = 65534
SETPRIV = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
OLD = '{"n": 1}'


@pytest.fixture
def home():
    """A directory of nobody's, outside root's own temporary directories
    (which nobody cannot enter)."""
    path = Path(tempfile.mkdtemp(prefix="vnui-nobody-"))
    os.chown(path, NOBODY, NOBODY)
    yield path
    shutil.rmtree(path)


def as_nobody(home, code):
    """Runs `code` as nobody with home as $HOME and $XDG_CONFIG_HOME; its printed lines."""
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home), XDG_RUNTIME_DIR=str(home),
               QT_QPA_PLATFORM="offscreen", PYTHONPATH=str(PYTHON_DIR))
    prologue = "from PySide2 import QtWidgets\napp = QtWidgets.QApplication([])\n"
    done = subprocess.run([*SETPRIV, PYTHON, "-c", prologue + textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def owned(path, uid, mode):
    os.chown(path, uid, uid)
    os.chmod(path, mode)


def settings_dir(home, *, dir_owner=NOBODY, dir_mode=0o755, file_owner=NOBODY, file_mode=0o644):
    directory = home / "vnui"
    directory.mkdir()
    settings = directory / "vnhost.json"
    settings.write_text(OLD)
    owned(settings, file_owner, file_mode)
    owned(directory, dir_owner, dir_mode)
    return settings


SETTINGS = textwrap.dedent("""
    import vnhost
    for call in (vnhost.settings, lambda: vnhost.set_settings({"n": 2})):
        try:
            print("ok", call())
        except Exception as error:
            print(type(error).__name__, error)
""")

# Where nobody's settings stand, and what reading and then writing them give.
SETTINGS_CASES = {
    "read-only directory": (dict(dir_mode=0o555), "cannot create its lock file {lock}: permission denied"),
    "directory of root's": (dict(dir_owner=0), "cannot create its lock file {lock}: permission denied"),
    "read-only file": (dict(file_mode=0o444), "Existing file {file} is not writable"),
    "file of root's": (dict(file_owner=0), "Existing file {file} is not writable"),
    "file of root's that anyone may write":
        (dict(file_owner=0, file_mode=0o666),
         "it belongs to another user (uid 0), and replacing it would make it this user's"),
}


@pytest.mark.parametrize("case", SETTINGS_CASES)
def test_settings_nobody_may_not_replace_are_read_and_refused_and_kept(home, case):
    where, reason = SETTINGS_CASES[case]
    settings = settings_dir(home, **where)
    before = os.stat(settings)
    lines = as_nobody(home, SETTINGS)
    reason = reason.format(file=settings, lock=f"{settings}.lock")
    assert lines == ["ok {'n': 1}", f"OSError set_settings(): cannot write {settings}: {reason}"]
    after = os.stat(settings)
    assert settings.read_text() == OLD
    assert (after.st_ino, after.st_uid, after.st_mode) == (before.st_ino, before.st_uid, before.st_mode)
    assert sorted(os.listdir(settings.parent)) == ["vnhost.json"]


def test_settings_nobody_may_not_read_are_a_read_error(home):
    settings = settings_dir(home, file_owner=0, file_mode=0o600)
    assert as_nobody(home, SETTINGS) == [
        f"RuntimeError settings(): cannot read {settings}: Permission denied",
        f"OSError set_settings(): cannot write {settings}: Permission denied"]
    assert settings.read_text() == OLD


def test_root_writing_a_user_s_settings_leaves_them_the_user_s(home, monkeypatch, qapp):
    import vnhost
    settings = settings_dir(home, file_mode=0o640)
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home))
    vnhost.set_settings({"n": 2})
    after = os.stat(settings)
    assert json.loads(settings.read_text()) == {"n": 2}
    assert (after.st_uid, after.st_gid, after.st_mode & 0o777) == (NOBODY, NOBODY, 0o640)
    assert as_nobody(home, SETTINGS) == ["ok {'n': 2}", "ok None"]  # still nobody's to write


SAVE = textwrap.dedent("""
    import sys
    from pathlib import Path
    import VnMessageUI
    from vnmessageui_dialogs import answering_file_dialog
    widget = VnMessageUI.VnMessageUI()
    widget.logSaveFailed.connect(lambda path, reason: print("failed", path, reason))
    widget.logSaved.connect(lambda path: print("saved", path))
    with answering_file_dialog(Path(sys.argv[1])):
        widget.saveLog()
""")

# A log nobody saves (into a directory of nobody's unless said), and why it fails.
SAVE_CASES = {
    "new file in a read-only directory": ("ro/new.txt", "Permission denied"),
    "old file in a read-only directory": ("ro/old.txt", "Permission denied"),
    "read-only file": ("rw/readonly.txt", "Existing file {path} is not writable"),
    "file of root's": ("rw/root.txt", "Existing file {path} is not writable"),
    "file of root's that anyone may write":
        ("rw/root666.txt", "it belongs to another user (uid 0), and replacing it would make it this user's"),
}


@pytest.mark.parametrize("case", SAVE_CASES)
def test_a_log_nobody_may_not_save_there_is_refused_and_the_old_file_kept(home, case):
    name, reason = SAVE_CASES[case]
    for directory in ("ro", "rw"):
        (home / directory).mkdir()
    for old, owner, mode in [("ro/old.txt", NOBODY, 0o644), ("rw/readonly.txt", NOBODY, 0o444),
                             ("rw/root.txt", 0, 0o644), ("rw/root666.txt", 0, 0o666)]:
        (home / old).write_text("old log\n")
        owned(home / old, owner, mode)
    owned(home / "ro", NOBODY, 0o555)
    owned(home / "rw", NOBODY, 0o755)
    path = home / name
    before = {p: os.stat(p) for p in home.glob("*/*")}
    lines = as_nobody(home, SAVE.replace("sys.argv[1]", repr(str(path))))
    assert lines == [f"failed {path} {reason.format(path=path)}"]
    after = {p: os.stat(p) for p in home.glob("*/*")}
    assert sorted(after) == sorted(before)  # nothing made, nothing left behind
    for p, old in before.items():
        assert p.read_text() == "old log\n"
        assert (after[p].st_ino, after[p].st_uid, after[p].st_mode) == (old.st_ino, old.st_uid, old.st_mode)
