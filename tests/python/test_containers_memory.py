"""Large conversions through VnMessageUI's published converters, in both
directions, leave the process's resident memory flat."""
import array
import os

import pytest
from PySide2 import QtWidgets

from conftest import SANITIZED

import vnprobe

MILLION = 10 ** 6
# A QMap of a million QString keys takes seconds to build; a tenth of that
# still shows a leak of a few bytes per entry.
MAP_ENTRIES = MILLION // 10
REPETITIONS = 20
# Once settled, allocator noise stays within 1 MB; a leak of 8 bytes per
# element over the five repetitions each kind gets is 40 MB (4 MB for the
# map; a leaked Python object or QString is several times that).
ALLOWED_GROWTH_MB = 4


def rss_mb():
    with open("/proc/self/statm") as statm:
        resident_pages = int(statm.read().split()[1])
    return resident_pages * os.sysconf("SC_PAGE_SIZE") / 2 ** 20


@pytest.fixture
def big_cases(qapp):
    action = QtWidgets.QAction("shared")
    yield [
        # kind, Python value, fill for the C++ container, size
        ("strings", ["text"] * MILLION, "text", MILLION),
        ("variants", [1.5] * MILLION, 1.5, MILLION),
        ("actions", [action] * MILLION, action, MILLION),
        ("map", {f"key{i:07d}": i for i in range(MAP_ENTRIES)}, "value", MAP_ENTRIES),
    ]
    del action


def convert_both_ways(kind, value, fill, size):
    assert vnprobe.cpp_size(kind, value) == size
    back = vnprobe.from_cpp(kind, size, fill=fill)
    assert len(back) == size


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator holds freed memory in quarantine, so resident size "
                    "shows its state, not ours; measured in the plain run")
def test_big_conversions_keep_resident_memory_flat(big_cases):
    for case in big_cases * 2:  # warm up: the allocator settles in two rounds
        convert_both_ways(*case)
    # Readings go into preallocated storage: a small object kept per
    # repetition would pin a fresh allocator arena each time and read as growth.
    readings = array.array("d", [0.0] * REPETITIONS)
    baseline = rss_mb()
    for repetition in range(REPETITIONS):
        convert_both_ways(*big_cases[repetition % len(big_cases)])
        readings[repetition] = rss_mb() - baseline
    report = ", ".join(f"{big_cases[i % len(big_cases)][0]} {mb:+.1f} MB" for i, mb in enumerate(readings))
    assert max(readings) < ALLOWED_GROWTH_MB, report


def test_a_million_elements_cross_intact(qapp):
    strings = vnprobe.from_cpp("strings", MILLION)
    assert strings[0] == "0" and strings[-1] == str(MILLION - 1)
    assert vnprobe.cpp_details("strings", strings[-3:]) == [(False, 6)] * 3
    assert vnprobe.cpp_size("strings", strings, into=strings[:10]) == MILLION + 10
