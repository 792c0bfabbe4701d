#!/usr/bin/python3
"""Runs one benchmark case once, for a profiler.

    profile_case.py CASE BINDING COUNT

CASE: override (customEvent with a Python override), plain (customEvent
without one), sizehint, heightforwidth, create (create + destroy from
Python), strings, map. BINDING: ours, PySide2, PyQt5, or C++ (the C++
limit of the dispatch cases); strings and map: ours or PySide2.

Under callgrind, collect only the driver's loop (run_bench.DRIVER_FUNCTIONS
names it for each case), e.g.

    valgrind --tool=callgrind --toggle-collect='*send_custom_events*' \\
        /usr/bin/python3 bench/profile_case.py override ours 20000

and under perf, record the whole run with a large COUNT. Prints the ns per
call (or element) that the driver measured.
"""
import sys

import run_bench as bench

VIA = {"ours": "VnMessageUI", "PySide2": "PySide2"}

# Every process measured holds one scroll area, as the timing run's process
# does (each of ours' widgets holds a QTextEdit): the first one Qt makes turns
# on its gesture manager, which from then on filters every event sent to any
# widget, about 130 instructions an event that no binding adds or can take
# away. Without it the counts of the other bindings would leave that out.
SCROLL_AREA = bench.QtWidgets.QTextEdit()


def run(case, binding_name, count):
    driver = bench.vnbench
    if case in ("strings", "map"):
        function = driver.string_list_round_trip if case == "strings" else driver.variant_map_round_trip
        return function(VIA[binding_name], count) / count
    if case == "create":
        cls = {b.name: b for b in bench.BINDINGS}[binding_name].without_overrides
        for _ in range(count):
            cls()
        return float("nan")
    if binding_name == "C++":
        widget = bench.CppWidget("plain" if case == "plain" else "override")
        address = widget.address
    else:
        binding = {b.name: b for b in bench.BINDINGS}[binding_name]
        widget = binding.without_overrides() if case == "plain" else binding.with_overrides()
        address = binding.address(widget)
    if case in ("override", "plain"):
        return driver.send_custom_events(address, count) / count
    function = {"sizehint": driver.size_hints, "heightforwidth": driver.heights_for_width}[case]
    return function(address, count)[0] / count


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    print("%.1f ns per call" % run(sys.argv[1], sys.argv[2], int(sys.argv[3])))
