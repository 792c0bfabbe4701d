"""The benchmark driver and script run (tiny counts; no timing is checked)."""
import re
import subprocess
import sys

import pytest
import shiboken2
from PySide2 import QtCore, QtWidgets

from conftest import BUILD_DIR, PYTHON, ROOT

sys.path.insert(0, str(BUILD_DIR / "bench"))
vnbench = pytest.importorskip("vnbench")
import VnMessageUI  # noqa: E402


@pytest.mark.parametrize("base", [VnMessageUI.VnMessageUI, QtWidgets.QWidget], ids=["VnMessageUI", "QWidget"])
def test_driver_calls_reach_python_overrides(qapp, base):
    class Widget(base):
        events = 0

        def customEvent(self, event):
            type(self).events += 1

        def sizeHint(self):
            return QtCore.QSize(3, 4)

        def heightForWidth(self, width):
            return 2 * width

    widget = Widget()
    address = shiboken2.getCppPointer(widget)[0]
    assert vnbench.send_custom_events(address, 7) >= 0
    assert Widget.events == 7
    assert vnbench.size_hints(address, 5)[1] == 5 * 7
    assert vnbench.heights_for_width(address, 3)[1] == 2 * (0 + 1 + 2)


@pytest.mark.parametrize("via", ["VnMessageUI", "PySide2"])
def test_driver_container_round_trips_check_their_result(qapp, via):
    assert vnbench.string_list_round_trip(via, 50) >= 0
    assert vnbench.variant_map_round_trip(via, 50) >= 0


def test_driver_rejects_bad_arguments(qapp):
    with pytest.raises(ValueError):
        vnbench.send_custom_events(0, 1)
    with pytest.raises(ValueError):
        vnbench.string_list_round_trip("elsewhere", 1)
    with pytest.raises(ValueError):
        vnbench.new_cpp_widget("triangle")


def test_quick_run_prints_the_table_and_the_ratio_lines(tmp_path):
    output = tmp_path / "results.md"
    run = subprocess.run([PYTHON, str(ROOT / "bench" / "run_bench.py"), "--quick", "--reps", "1",
                          "--output", str(output)], capture_output=True, text=True,
                         timeout=300)  # about a minute on 2 busy cores; a hang ends here
    assert run.returncode == 0, run.stderr
    report = output.read_text()
    assert report == run.stdout
    for case in ("customEvent", "sizeHint", "heightForWidth", "_theLog", "QList<QString>",
                 "QMap<QString,QVariant>", "create + destroy", "live wrapped widgets"):
        assert case in report
    assert [re.sub(r"\d+\.\d\d$", "X.XX", line) for line in report.splitlines()[-3:]] == [
        "dispatch-with-override ratio vs PySide2: X.XX",
        "dispatch-with-override ratio vs PyQt5: X.XX",
        "dispatch-without-override ratio vs PySide2: X.XX",
    ]


def test_profile_cases_run():
    cases = [("override", "ours"), ("override", "C++"), ("plain", "PySide2"), ("sizehint", "PyQt5"),
             ("heightforwidth", "ours"), ("strings", "ours"), ("map", "PySide2"), ("create", "ours")]
    code = ("import sys; sys.argv = sys.argv[:1]; sys.path.insert(0, %r); import profile_case\n"
            "for case, binding in %r: profile_case.run(case, binding, 10)" % (str(ROOT / "bench"), cases))
    run = subprocess.run([PYTHON, "-c", code], capture_output=True, text=True, timeout=90)
    assert run.returncode == 0, run.stderr
