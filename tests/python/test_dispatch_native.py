"""nativeEvent with real window-system events: an X server (Xvfb) and Qt's
xcb platform, in a child process, side by side with PySide2's own QWidget."""
import json
import os
import shutil
import subprocess

import pytest

pytestmark = pytest.mark.skipif(shutil.which("xvfb-run") is None, reason="Xvfb is not installed")

# Shows a widget per base and answer and reports what its nativeEvent saw.
SCRIPT = r"""
import ctypes, json, warnings
from PySide2 import QtCore, QtWidgets
app = QtWidgets.QApplication([])
import VnMessageUI

ANSWERS = {"pass": (False, 0), "handle": (True, 0), "wrong": "wrong"}
report = {}
for base in (QtWidgets.QWidget, VnMessageUI.VnMessageUI):
    for answer, result in ANSWERS.items():
        class Native(base):
            def nativeEvent(self, event_type, message):
                # The first byte of an xcb event is its response type.
                code = ctypes.c_uint8.from_address(int(message)).value & 0x7f
                self.seen.append((type(event_type).__name__, bytes(event_type).decode(),
                                  type(message).__name__, code))
                return result

            def paintEvent(self, event):
                self.painted = True

        widget = Native()
        widget.seen, widget.painted = [], False
        with warnings.catch_warnings(record=True) as records:
            warnings.simplefilter("always")
            widget.resize(60, 40)
            widget.show()
            deadline = QtCore.QDeadlineTimer(5000)
            while not deadline.hasExpired() and not (widget.seen and (widget.painted or answer == "handle")):
                app.processEvents(QtCore.QEventLoop.AllEvents, 50)
            for _ in range(10):
                app.processEvents(QtCore.QEventLoop.AllEvents, 20)
        widget.hide()
        report[f"{base.__name__}/{answer}"] = {
            "kinds": sorted({tuple(s[:3]) for s in widget.seen}),
            "codes": sorted({s[3] for s in widget.seen}),
            "painted": widget.painted,
            "warnings": sorted({str(r.message) for r in records if "nativeEvent" in str(r.message)}),
        }
print("REPORT" + json.dumps(report))
"""


@pytest.fixture(scope="module")
def report(build_dir):
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", PYTHONPATH=str(build_dir / "python"))
    done = subprocess.run(["xvfb-run", "-a", "/usr/bin/python3", "-c", SCRIPT], env=env,
                          capture_output=True, text=True, timeout=90)
    lines = [line for line in done.stdout.splitlines() if line.startswith("REPORT")]
    assert done.returncode == 0 and lines, done.stdout + done.stderr
    return json.loads(lines[0][len("REPORT"):])


@pytest.mark.parametrize("base", ["QWidget", "VnMessageUI"])
def test_native_events_reach_python(report, base):
    seen = report[f"{base}/pass"]
    # eventType as a QByteArray, the message as the runtime's void* object.
    assert seen["kinds"] == [["QByteArray", "xcb_generic_event_t", "VoidPtr"]]
    # The message is the real xcb event: map, configure or expose notices.
    assert {12, 19, 22} & set(seen["codes"])
    assert seen["painted"]


@pytest.mark.parametrize("base", ["QWidget", "VnMessageUI"])
def test_handled_native_events_are_kept_from_qt(report, base):
    # Qt never sees the exposure, so nothing is painted.
    assert report[f"{base}/handle"]["painted"] is False


def test_wrong_answer_warns_and_leaves_the_event_to_qt(report):
    wrong = report["VnMessageUI/wrong"]
    assert wrong["warnings"] == [
        "Invalid return value in function VnMessageUI.nativeEvent, expected (bool, int), got str."]
    assert wrong["painted"]
    # PySide2's QWidget takes any answer silently.
    assert report["QWidget/wrong"]["warnings"] == []
