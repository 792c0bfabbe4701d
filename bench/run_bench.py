#!/usr/bin/python3
"""Benchmarks of VnMessageUI side by side with PySide2's and PyQt5's QWidget.

Every dispatch figure is made by the C++ driver (the vnbench module in the
build tree's bench/ directory): it takes a widget's C++ address and makes
Qt's calls from C++ with the interpreter lock released, so that each binding
pays what it pays in a Qt application: its override takes the lock itself.
Each figure is the median of --reps repetitions (default 5), in nanoseconds
per call; the repetitions of the variants of one case are interleaved, so
that a change in the machine's load spreads over all of them.

Run through ./run bench; writes the table to results.md in the build tree's
bench/ directory (or --output); bench/results.md is committed only by hand.
"""
import argparse
import datetime
import gc
import itertools
import os
import pathlib
import platform
import statistics
import sys
import time
import timeit

HERE = pathlib.Path(__file__).resolve().parent
BUILD_DIR = pathlib.Path(os.environ.get("VNUI_BUILD_DIR", HERE.parent / "build"))
sys.path.insert(0, str(BUILD_DIR / "bench"))
sys.path.insert(1, str(BUILD_DIR / "python"))
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

from PySide2 import QtCore, QtWidgets  # noqa: E402
import shiboken2  # noqa: E402

APP = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])

import VnMessageUI  # noqa: E402
import vnbench  # noqa: E402
from PyQt5 import QtCore as Qt5Core, QtWidgets as Qt5Widgets, sip  # noqa: E402

# Counts per repetition; --quick divides them for a smoke run.
COUNTS = {
    "dispatch": 10**6,
    "attribute": 10**6,
    "strings": 10**6,
    "map": 10**5,
    "widgets": 10**5,
    "live_calls": 2 * 10**5,
    "live_sizes": (1, 10**3, 10**5),
    "parts": 10**6,
}
QUICK_COUNTS = {
    "dispatch": 2000,
    "attribute": 2000,
    "strings": 2000,
    "map": 200,
    "widgets": 20,
    "live_calls": 1000,
    "live_sizes": (1, 10, 100),
    "parts": 2000,
}


# ---------------------------------------------------------------------------
# The classes measured: the same Python overrides on each binding's base.

class Binding:
    def __init__(self, name, base, size_type, address):
        self.name = name
        self.base = base
        self.address = address
        size = size_type(10, 20)

        class WithOverrides(base):
            def customEvent(self, event):
                pass

            def sizeHint(self):
                return size

            def heightForWidth(self, width):
                return width + 1

        class WithoutOverrides(base):
            pass

        class Counting(base):
            # Proves that the driver's events reach a Python customEvent.
            seen = 0

            def customEvent(self, event):
                type(self).seen += 1

        self.with_overrides = WithOverrides
        self.without_overrides = WithoutOverrides
        self.counting = Counting


OURS = Binding("ours", VnMessageUI.VnMessageUI, QtCore.QSize, lambda w: shiboken2.getCppPointer(w)[0])
PYSIDE2 = Binding("PySide2", QtWidgets.QWidget, QtCore.QSize, lambda w: shiboken2.getCppPointer(w)[0])
PYQT5 = Binding("PyQt5", Qt5Widgets.QWidget, Qt5Core.QSize, sip.unwrapinstance)
BINDINGS = (OURS, PYSIDE2, PYQT5)


class CppWidget:
    """A widget made and deleted in C++ by the driver ('override' or 'plain')."""

    def __init__(self, kind):
        self.address = vnbench.new_cpp_widget(kind)

    def close(self):
        vnbench.delete_cpp_widget(self.address)


# ---------------------------------------------------------------------------
# Measurement

def interleaved(reps, variants, warm_up=True):
    """Runs each variant's measure() once per repetition and gives {variant
    name: [ns per unit, one per repetition]}. The variant that goes first
    changes from one repetition to the next, so that none always pays for
    what the previous one left behind (freed memory, cold caches); with
    warm_up, each runs once untimed before the first repetition."""
    names = list(variants)
    samples = {name: [] for name in names}
    if warm_up:
        for name in names:
            variants[name]()
    for rep in range(reps):
        shift = rep % len(names)
        for name in names[shift:] + names[:shift]:
            gc.collect()
            samples[name].append(variants[name]())
    return samples


class Row:
    """One line of the table: medians per column, and the target it is held to:
    (description, test of the row) or None."""

    def __init__(self, case, unit, samples, *, target=None, note="", summary=None):
        self.case = case
        self.summary = summary  # the summary line's group: "with" or "without" an override
        self.unit = unit
        self.samples = samples
        self.medians = {name: statistics.median(values) for name, values in samples.items()}
        self.target = target
        self.note = note

    def ratio(self, numerator="ours", denominator="PySide2"):
        a, b = self.medians.get(numerator), self.medians.get(denominator)
        return a / b if a is not None and b else None

    def met(self):
        return None if self.target is None else self.target[1](self)


def at_most_pyside2(limit):
    return ("ours/PySide2 <= %.2f" % limit, lambda row: row.ratio() <= limit)


# The dispatch targets: with a Python override, against both peers; without
# one, against PySide2 (which remembers that there is none for ever; ours
# proves it anew on every event).
WITH_OVERRIDE_LIMIT = 0.50
WITHOUT_OVERRIDE_LIMIT = 1.25
WITHOUT_OVERRIDE_INSTRUCTIONS_LIMIT = 1.40
# Instructions, from the callgrind table: each case with a Python override
# against PySide2's count, and the event without one in instructions per event.
WITH_OVERRIDE_INSTRUCTIONS_LIMIT = 0.55
WITH_OVERRIDE_CASES = ("override", "sizehint", "heightforwidth")
WITHOUT_OVERRIDE_INSTRUCTIONS_PER_EVENT = 790
# A quick run (which only checks that everything runs) counts the two customEvent cases.
QUICK_CALLGRIND_CASES = ("override", "plain")
WITH_OVERRIDE = ("ours/PySide2 <= %.2f, ours/PyQt5 <= %.2f" % (WITH_OVERRIDE_LIMIT, WITH_OVERRIDE_LIMIT),
                 lambda row: row.ratio() <= WITH_OVERRIDE_LIMIT and row.ratio("ours", "PyQt5") <= WITH_OVERRIDE_LIMIT)
WITHOUT_OVERRIDE = at_most_pyside2(WITHOUT_OVERRIDE_LIMIT)


# The container targets: the string list against PyQt5 (whose QStringList
# conversion is the faster peer), the map against PySide2 (PyQt5 has no
# QMap<QString,QVariant> round trip of its own to time).
STRING_LIST_LIMIT = 0.70
VARIANT_MAP_LIMIT = 0.70
STRING_LIST = ("ours/PyQt5 <= %.2f" % STRING_LIST_LIMIT,
               lambda row: row.ratio("ours", "PyQt5") <= STRING_LIST_LIMIT)
VARIANT_MAP = at_most_pyside2(VARIANT_MAP_LIMIT)


def margin(row):
    """How far the row is from its target (positive: met with room to spare)."""
    if row.target is STRING_LIST:
        return STRING_LIST_LIMIT - row.ratio("ours", "PyQt5")
    if row.target is VARIANT_MAP:
        return VARIANT_MAP_LIMIT - row.ratio()
    if row.target is WITH_OVERRIDE:
        return min(WITH_OVERRIDE_LIMIT - row.ratio(), WITH_OVERRIDE_LIMIT - row.ratio("ours", "PyQt5"))
    if row.target is WITHOUT_OVERRIDE:
        return WITHOUT_OVERRIDE_LIMIT - row.ratio()
    return None


def dispatch_rows(reps, count):
    rows = []
    overrides = {b.name: b.with_overrides() for b in BINDINGS}
    plain = {b.name: b.without_overrides() for b in BINDINGS}
    address = {b.name: b.address(overrides[b.name]) for b in BINDINGS}
    plain_address = {b.name: b.address(plain[b.name]) for b in BINDINGS}
    cpp = CppWidget("override")
    cpp_plain = CppWidget("plain")
    try:
        for b in BINDINGS:
            counting = b.counting()
            vnbench.send_custom_events(b.address(counting), 1000)
            assert b.counting.seen == 1000, (b.name, b.counting.seen)
        seen_before = vnbench.cpp_custom_events_seen(cpp.address)
        vnbench.send_custom_events(cpp.address, 1000)
        assert vnbench.cpp_custom_events_seen(cpp.address) == seen_before + 1000

        def events(addr):
            return lambda: vnbench.send_custom_events(addr, count) / count

        variants = {name: events(a) for name, a in address.items()}
        variants["C++"] = events(cpp.address)
        rows.append(Row("event handler with Python override (customEvent via sendEvent)", "ns/call",
                        interleaved(reps, variants), target=WITH_OVERRIDE, summary="with"))

        variants = {name: events(a) for name, a in plain_address.items()}
        variants["C++"] = events(cpp_plain.address)
        rows.append(Row("event handler without override (customEvent via sendEvent)", "ns/call",
                        interleaved(reps, variants), note="limit: plain QWidget", target=WITHOUT_OVERRIDE,
                        summary="without"))

        expected_hint = count * 30
        expected_height = sum((i & 1023) + 1 for i in range(count))

        def calls(function, addr, expected):
            def measure():
                ns, total = function(addr, count)
                assert total == expected, (function.__name__, total, expected)
                return ns / count
            return measure

        for function, case, expected in (
                (vnbench.size_hints, "sizeHint override returning QSize, called through QWidget*", expected_hint),
                (vnbench.heights_for_width, "heightForWidth override (int in, int out)", expected_height)):
            variants = {name: calls(function, a, expected) for name, a in address.items()}
            variants["C++"] = calls(function, cpp.address, expected)
            rows.append(Row(case, "ns/call", interleaved(reps, variants), target=WITH_OVERRIDE, summary="with"))
    finally:
        cpp.close()
        cpp_plain.close()
    return rows


def attribute_row(reps, count):
    ours = OURS.without_overrides()
    keep_log = ours._theLog  # the view's Python object lives, as parentWidget()'s does
    parent = QtWidgets.QWidget()
    child = QtWidgets.QWidget(parent)
    assert child.parentWidget() is parent and ours._theLog is keep_log

    def timed(statement, namespace):
        timer = timeit.Timer(statement, globals=namespace)
        return lambda: timer.timeit(count) * 1e9 / count

    variants = {
        "ours": timed("w._theLog", {"w": ours}),
        "PySide2": timed("w.parentWidget()", {"w": child}),
    }
    return Row("attribute read _theLog from Python (PySide2: parentWidget())", "ns/read",
               interleaved(reps, variants), note="Python loop (timeit), loop overhead included")


def container_rows(reps, strings, entries):
    model = Qt5Core.QStringListModel()
    pylist = ["message %d" % i for i in range(strings)]

    def pyqt5_round_trip():
        start = time.perf_counter_ns()
        model.setStringList(pylist)
        back = model.stringList()
        ns = time.perf_counter_ns() - start
        assert back == pylist
        return ns / strings

    variants = {
        "ours": lambda: vnbench.string_list_round_trip("VnMessageUI", strings) / strings,
        "PySide2": lambda: vnbench.string_list_round_trip("PySide2", strings) / strings,
        "PyQt5": pyqt5_round_trip,
        "C++": lambda: vnbench.string_list_memcpy(strings) / strings,
    }
    rows = [Row("QList<QString>, %d elements, to Python and back" % strings, "ns/element",
                interleaved(reps, variants), target=STRING_LIST,
                note="PyQt5: QStringListModel.setStringList + stringList; limit: memcpy of the UTF-16 data")]
    variants = {
        "ours": lambda: vnbench.variant_map_round_trip("VnMessageUI", entries) / entries,
        "PySide2": lambda: vnbench.variant_map_round_trip("PySide2", entries) / entries,
    }
    rows.append(Row("QMap<QString,QVariant>, %d entries, to Python and back" % entries, "ns/entry",
                    interleaved(reps, variants), target=VARIANT_MAP))
    return rows


def widget_rows(reps, count):
    def python_loop(cls):
        def measure():
            start = time.perf_counter_ns()
            for _ in itertools.repeat(None, count):
                cls()
            return (time.perf_counter_ns() - start) / count
        return measure

    variants = {
        "ours": python_loop(OURS.without_overrides),
        "PySide2": python_loop(PYSIDE2.without_overrides),
        "PyQt5": python_loop(PYQT5.without_overrides),
        "C++": lambda: vnbench.cpp_create_destroy("vnmessageui", count) / count,
        "C++ QWidget": lambda: vnbench.cpp_create_destroy("qwidget", count) / count,
    }
    samples = interleaved(reps, variants, warm_up=False)  # 10^5 host widgets take seconds
    rows = [Row("create + destroy %d widgets from Python (C++: new/delete VnMessageUI)" % count, "ns/widget",
                {k: v for k, v in samples.items() if k != "C++ QWidget"},
                note="ours makes a host VnMessageUI (a QTextEdit inside), the others a QWidget")]
    # What the binding costs beside what Qt costs: each Python loop over C++
    # new/delete of the same C++ class, repetition by repetition.
    relative = {
        "ours": [p / c for p, c in zip(samples["ours"], samples["C++"])],
        "PySide2": [p / c for p, c in zip(samples["PySide2"], samples["C++ QWidget"])],
        "PyQt5": [p / c for p, c in zip(samples["PyQt5"], samples["C++ QWidget"])],
    }
    rows.append(Row("  the same, over C++ new/delete of the same class", "ratio", relative,
                    note="C++ new/delete of a QWidget: %.0f ns" % statistics.median(samples["C++ QWidget"])))
    return rows


SHARED = "the runtime's and PySide2's work, the same for both: measured once, shown in both columns"


def part_rows(reps, count):
    """The parts one dispatch is made of, each timed alone from C++."""
    widgets = {b.name: (b, b.with_overrides()) for b in (OURS, PYSIDE2)}
    address = {name: b.address(w) for name, (b, w) in widgets.items()}

    def lookups(addr, name, expect_found):
        def measure():
            ns, found = vnbench.override_lookups(addr, name, count)
            assert found == (count if expect_found else 0), (name, found)
            return ns / count
        return measure

    def shared(measure):
        # The runtime's work, the same for either binding: measured once.
        samples = interleaved(reps, {"ours": measure})["ours"]
        return {"ours": samples, "PySide2": samples}

    event = QtCore.QEvent(QtCore.QEvent.User)
    rows = [
        Row("part: interpreter lock taken and given up (Shiboken::GilState)", "ns/call",
            shared(lambda: vnbench.lock_round_trips(count) / count), note=SHARED),
        Row("part: override look-up that finds customEvent", "ns/call", interleaved(reps, {
            name: lookups(a, "customEvent", True) for name, a in address.items()})),
        Row("part: override look-up that finds nothing (event)", "ns/call", interleaved(reps, {
            name: lookups(a, "event", False) for name, a in address.items()}),
            note="PySide2 makes this look-up once per widget and then remembers the answer"),
        Row("part: event object made and released", "ns/call",
            shared(lambda: vnbench.event_objects(count, False) / count), note=SHARED),
        Row("part: event object made, invalidated and released", "ns/call",
            shared(lambda: vnbench.event_objects(count, True) / count), note=SHARED),
        Row("part: the Python override called with one argument", "ns/call", interleaved(reps, {
            name: (lambda w: lambda: vnbench.python_calls(w.customEvent, event, count) / count)(w)
            for name, (b, w) in widgets.items()})),
    ]
    return rows


def live_rows(reps, calls, sizes):
    """customEvent dispatch (with override) on one widget while `size` wrapped
    widgets live. The population is the same for both bindings: Python
    subclasses of PySide2's QWidget, children of one parent (so that Qt's
    own bookkeeping of top-level windows stays out of the figure)."""
    class Population(QtWidgets.QWidget):
        pass

    samples = {}
    for size in sizes:
        parent = QtWidgets.QWidget()
        population = [Population(parent) for _ in range(size - 1)]
        widgets = {b.name: (b, b.with_overrides()) for b in (OURS, PYSIDE2)}
        variants = {
            name: (lambda addr: lambda: vnbench.send_custom_events(addr, calls) / calls)(b.address(w))
            for name, (b, w) in widgets.items()
        }
        for name, values in interleaved(reps, variants).items():
            samples[(name, size)] = values
        del widgets, population
        vnbench.delete_cpp_widget(PYSIDE2.address(parent))
        del parent
        gc.collect()
    rows = []
    for size in sizes:
        rows.append(Row("dispatch with override, %d live wrapped widget%s" % (size, "" if size == 1 else "s"),
                        "ns/call", {name: samples[(name, size)] for name in ("ours", "PySide2")}))
    first, last = sizes[0], sizes[-1]
    flat = {name: [a / b for a, b in zip(samples[(name, last)], samples[(name, first)])]
            for name in ("ours", "PySide2")}
    rows.append(Row("  flatness: %d live / %d live" % (last, first), "ratio", flat,
                    target=("ours <= 1.20", lambda row: row.medians["ours"] <= 1.2)))
    return rows


# ---------------------------------------------------------------------------
# Instruction counts: each case once more under callgrind, in a process of
# its own, counting only the driver's loop. Unlike times they do not move with
# the machine's load, so small differences show.

CALLGRIND_CASES = (
    ("customEvent with Python override", "override", ("ours", "PySide2", "PyQt5", "C++"), 20000, "call"),
    ("customEvent without override", "plain", ("ours", "PySide2", "PyQt5", "C++"), 20000, "call"),
    ("sizeHint override", "sizehint", ("ours", "PySide2", "PyQt5", "C++"), 20000, "call"),
    ("heightForWidth override", "heightforwidth", ("ours", "PySide2", "PyQt5", "C++"), 20000, "call"),
    ("QList<QString> round trip", "strings", ("ours", "PySide2"), 100000, "element"),
    ("QMap<QString,QVariant> round trip", "map", ("ours", "PySide2"), 20000, "entry"),
)


# The driver function that holds each case's loop, for --toggle-collect.
DRIVER_FUNCTIONS = {
    "override": "send_custom_events",
    "plain": "send_custom_events",
    "sizehint": "size_hints",
    "heightforwidth": "heights_for_width",
    "strings": "convertThereAndBack",
    "map": "convertThereAndBack",
}


def callgrind_count(case, binding, count):
    import re
    import subprocess
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
               "--toggle-collect=*%s*" % DRIVER_FUNCTIONS[case],
               sys.executable, str(HERE / "profile_case.py"), case, binding, str(count)]
    # A fixed string hash seed: dictionary probes, and so the counts, repeat.
    run = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, PYTHONHASHSEED="0"),
                         timeout=600)  # a callgrind run takes seconds; never wait forever
    found = re.search(r"Collected : (\d+)", run.stderr)
    if run.returncode != 0 or not found:
        raise RuntimeError("callgrind run failed: %s\n%s" % (" ".join(command), run.stderr[-2000:]))
    return int(found.group(1)) / count


# Instructions per call of ours before the override look-up of its own
# (commit 8d89077, getOverride on every dispatch), and per element or entry
# before the direct string and variant paths (commit 4293bd8, every element
# through PySide2's converters), measured the same way.
OURS_BEFORE = {
    "customEvent with Python override": 6308,
    "customEvent without override": 4026,
    "sizeHint override": 2043,
    "heightForWidth override": 2215,
    "QList<QString> round trip": 2351,
    "QMap<QString,QVariant> round trip": 6864,
}


def shutil_which(name):
    import shutil
    return shutil.which(name)


# ours/PySide2 instructions per case, and ours' own count, filled by callgrind_table.
INSTRUCTIONS = {}
OURS_INSTRUCTIONS = {}


def instruction_targets():
    """The target lines of the instruction counts."""
    lines = []
    labels = {case: label for label, case, *_ in CALLGRIND_CASES}
    for case in (c for c in WITH_OVERRIDE_CASES if c in INSTRUCTIONS):
        ratio = INSTRUCTIONS[case]
        lines.append("- %s, instructions: ours/PySide2 <= %.2f, %s (margin %+.2f)" % (
            labels[case], WITH_OVERRIDE_INSTRUCTIONS_LIMIT,
            "met" if ratio <= WITH_OVERRIDE_INSTRUCTIONS_LIMIT else "MISSED", WITH_OVERRIDE_INSTRUCTIONS_LIMIT - ratio))
    lines.append("- customEvent without override, instructions: ours/PySide2 <= %.2f, %s (margin %+.2f)" % (
        WITHOUT_OVERRIDE_INSTRUCTIONS_LIMIT,
        "met" if INSTRUCTIONS["plain"] <= WITHOUT_OVERRIDE_INSTRUCTIONS_LIMIT else "MISSED",
        WITHOUT_OVERRIDE_INSTRUCTIONS_LIMIT - INSTRUCTIONS["plain"]))
    per_event = OURS_INSTRUCTIONS["plain"]
    lines.append("- customEvent without override, instructions per event: ours <= %d, %s (margin %+.0f)" % (
        WITHOUT_OVERRIDE_INSTRUCTIONS_PER_EVENT,
        "met" if per_event <= WITHOUT_OVERRIDE_INSTRUCTIONS_PER_EVENT else "MISSED",
        WITHOUT_OVERRIDE_INSTRUCTIONS_PER_EVENT - per_event))
    return lines


def callgrind_table(quick, only=None):
    import concurrent.futures
    cases = [c for c in CALLGRIND_CASES if only is None or c[1] in only]
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for label, case, bindings, count, unit in cases:
            count = max(count // 100, 10) if quick else count
            for binding in bindings:
                jobs[(label, binding)] = pool.submit(callgrind_count, case, binding, count)
    lines = ["| case | unit | ours before | ours | PySide2 | PyQt5 | limit (C++) | ours/PySide2 |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    for label, case, bindings, count, unit in cases:
        counts = {b: jobs[(label, b)].result() for b in bindings}
        INSTRUCTIONS[case] = counts["ours"] / counts["PySide2"]
        OURS_INSTRUCTIONS[case] = counts["ours"]
        cells = ["%.0f" % counts[b] if b in counts else "—" for b in COLUMNS]
        before = OURS_BEFORE.get(label)
        lines.append("| %s | instructions/%s | %s | %s | %.2f |" % (
            label, unit, "%d" % before if before else "—", " | ".join(cells), counts["ours"] / counts["PySide2"]))
    return "\n".join(lines)


# ---------------------------------------------------------------------------
# Report

COLUMNS = ("ours", "PySide2", "PyQt5", "C++")


def fmt(value, unit):
    if value is None:
        return "—"
    if unit == "ratio":
        return "%.2f" % value
    return "%.1f" % value if value < 100 else "%.0f" % value


def table(rows):
    lines = ["| case | unit | ours | PySide2 | PyQt5 | limit (C++) | ours/PySide2 | ours/PyQt5 | target | |",
             "|---|---|---:|---:|---:|---:|---:|---:|---|---|"]
    for row in rows:
        ratios = ("—", "—") if row.unit == "ratio" else (
            fmt(row.ratio("ours", "PySide2"), "ratio"), fmt(row.ratio("ours", "PyQt5"), "ratio"))
        met = row.met()
        cells = [row.case, row.unit] + [fmt(row.medians.get(c), row.unit) for c in COLUMNS] + list(ratios) + [
            row.target[0] if row.target else "", "" if met is None else ("met" if met else "**missed**")]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def notes(rows):
    cases = {}
    for row in rows:
        if row.note:
            cases.setdefault(row.note, []).append(row.case.strip())
    return "\n".join("- %s: %s" % ("; ".join(names), note) for note, names in cases.items())


def machine():
    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else float("nan")
    return ("%s, %d logical CPUs, load average %.2f at start; Python %s, Qt %s, PySide2 %s, PyQt5 %s" % (
        cpu, os.cpu_count() or 0, load, platform.python_version(), QtCore.qVersion(),
        __import__("PySide2").__version__, Qt5Core.PYQT_VERSION_STR))


# The groups of cases, in the order they run: each gives its table rows.
GROUPS = {
    "dispatch": lambda reps, counts: dispatch_rows(reps, counts["dispatch"]),
    "parts": lambda reps, counts: part_rows(reps, counts["parts"]),
    "attribute": lambda reps, counts: [attribute_row(reps, counts["attribute"])],
    "containers": lambda reps, counts: container_rows(reps, counts["strings"], counts["map"]),
    "widgets": lambda reps, counts: widget_rows(reps, counts["widgets"]),
    "live": lambda reps, counts: live_rows(reps, counts["live_calls"], counts["live_sizes"]),
}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reps", type=int, default=5, help="repetitions per figure (>= 1; default 5)")
    parser.add_argument("--quick", action="store_true", help="tiny counts: checks that everything runs")
    parser.add_argument("--output", help="where to write the table (default: results.md, with --quick results-quick.md,"
                        " in the build tree's bench/ directory)")
    parser.add_argument("--callgrind", action="store_true",
                        help="also count instructions per call under valgrind's callgrind (about 2 more minutes)")
    parser.add_argument("--only", choices=tuple(GROUPS),
                        action="append", help="run only these groups (repeatable)")
    args = parser.parse_args(argv)
    counts = QUICK_COUNTS if args.quick else COUNTS
    output = args.output or BUILD_DIR / "bench" / ("results-quick.md" if args.quick else "results.md")
    groups = args.only or GROUPS
    started = time.monotonic()
    header = machine()

    rows = []
    for group in groups:
        print("running: %s" % group, file=sys.stderr, flush=True)
        rows += GROUPS[group](args.reps, counts)

    def worst(group, peer):
        ratios = [r.ratio("ours", peer) for r in rows if r.summary == group]
        return "%.2f" % max(ratios) if ratios and None not in ratios else "n/a"
    summary = []
    for r in rows:
        if r.target:
            room = margin(r)
            summary.append("- %s: %s, %s%s" % (r.case.strip(), r.target[0], "met" if r.met() else "MISSED",
                                               "" if room is None else " (margin %+.2f)" % room))

    text = [
        "# Benchmarks: VnMessageUI beside PySide2 and PyQt5",
        "",
        "Made by `./run bench` (bench/run_bench.py, driver bench/vnbench.cpp) on %s; %s." % (
            datetime.date.today().isoformat(), header),
        "Median of %d repetitions per figure, repetitions of one case interleaved; whole run %%.0f s." % (
            args.reps),
        "",
        "How: the dispatch figures come from C++ loops in the bench driver, which takes the widget's C++",
        "address (`shiboken2.getCppPointer(w)[0]`, `sip.unwrapinstance(w)`) and calls",
        "`QCoreApplication::sendEvent` (a custom QEvent, reaching `customEvent` through",
        "`QApplication::notify`, the widget's `event()` and `QObject::event`), `QWidget::sizeHint()` or",
        "`heightForWidth()` through a `QWidget*`. The driver releases the interpreter lock for the timed",
        "loop, for all three bindings alike, so each override takes the lock itself as it does in a Qt",
        "application. The Python overrides are the same on each base: `customEvent` does nothing,",
        "`sizeHint` returns a QSize made once, `heightForWidth` returns `width + 1`; the C++ limit is a",
        "C++ subclass with the same overrides. Containers: the driver converts a C++ container to Python",
        "and back through VnMessageUI's published converter or PySide2's converter for the same C++ name",
        "and checks that it got the same container back. The last three lines give the worst ratio of the",
        "three dispatch cases with a Python override against each peer, and the ratio without one.",
        "",
        table(rows),
        "",
        notes(rows),
        "",
        "Targets:",
        "",
        "\n".join(summary),
    ]
    if shutil_which("valgrind") and "containers" in groups and "dispatch" not in groups:
        # The container cases alone: a few seconds under callgrind.
        print("running: callgrind (containers)", file=sys.stderr, flush=True)
        text += ["", "Instructions per element or entry, counted by callgrind (one run each, the driver's"
                 " loop only):", "", callgrind_table(args.quick, ("strings", "map"))]
    if shutil_which("valgrind") and "dispatch" in groups:
        # Instructions per call of the dispatch cases, always: unlike the
        # times they do not move with the machine's load.
        print("running: callgrind (dispatch)", file=sys.stderr, flush=True)
        text += ["", "Instructions per call, counted by callgrind (one run each, the driver's loop only):", "",
                 callgrind_table(args.quick, None if args.callgrind else QUICK_CALLGRIND_CASES if args.quick
                                 else WITH_OVERRIDE_CASES + ("plain",)
                                 + (("strings", "map") if "containers" in groups else ()))]
        text += [""] + instruction_targets()
        text[3] = text[3].replace("whole run", "whole run with the callgrind counts")
    elapsed = time.monotonic() - started
    text[3] = text[3] % elapsed
    analysis = HERE / "analysis.md"
    if analysis.exists() and not args.quick:
        text += ["", analysis.read_text().rstrip()]
    text += ["",
             "dispatch-with-override ratio vs PySide2: %s" % worst("with", "PySide2"),
             "dispatch-with-override ratio vs PyQt5: %s" % worst("with", "PyQt5"),
             "dispatch-without-override ratio vs PySide2: %s" % worst("without", "PySide2")]
    report = "\n".join(text) + "\n"
    sys.stdout.write(report)
    pathlib.Path(output).write_text(report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
