#!/usr/bin/python3
"""The log at scale, measured inside vnhost --offscreen with its window shown.

Each case runs in a fresh vnhost, so that its resident memory starts from the
same point:

- messages per second and resident-memory growth after 10^5 and 10^6
  messages, through vnhost.log from the script (GUI) thread, from 8 Python
  threads, and through the C++ sink from 8 C++ threads (the vnlogbench
  module); beside them, in the same run, the Qt user's alternative:
  QPlainTextEdit.appendPlainText in the same window, with and without
  setMaximumBlockCount (set to the log's default bound, 10,000). A case's time
  runs from the first message to the view showing the last one;
- the event loop's latency while 8 threads flood the log: the worst lateness
  of a 10 ms timer;
- how long vnhost takes to end after quit() while 8 threads flood the log;
- how long one entry of 10^6 characters holds the GUI thread (the view
  shows a long entry shortened): one unbroken line, short lines, and
  bidirectional controls.

Run by ./run bench (before the dispatch benchmarks); writes the table to the
build tree (bench/log_results.md there) or --output. --quick: small counts,
for a smoke run.
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
BUILD_DIR = pathlib.Path(os.environ.get("VNUI_BUILD_DIR", HERE.parent / "build"))
VNHOST = BUILD_DIR / "bin" / "vnhost"
THREADS = 8
TIMER_MS = 10

TARGET_RATE = 50_000
# vnhost.log from THREADS Python threads, each batching its entries.
TARGET_THREADS_RATE = 500_000
TARGET_RATIO = 2.0
TARGET_RSS_MIB = 20
TARGET_LATENESS_MS = 50
TARGET_QUIT_S = 1.0
HUGE_ENTRY = 10**6
TARGET_HUGE_ENTRY_MS = 50
# The entries of HUGE_ENTRY characters measured, by their shape.
HUGE_SHAPES = {
    "one unbroken line": lambda n: "x" * n,
    "short lines": lambda n: "ab\n" * (n // 3),
    "bidirectional controls": lambda n: "a\u202e" * (n // 2),
}


# ---------------------------------------------------------------------------
# Inside vnhost: one case, its result printed as a RESULT line.

def rss_mib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def run_case(case, count):
    import threading
    import shiboken2
    import vnhost
    from PySide2 import QtCore, QtWidgets
    sys.path.insert(0, str(BUILD_DIR / "bench"))
    import vnlogbench

    app = QtWidgets.QApplication.instance()
    log = vnhost.messages()
    window = vnhost.main_window()
    for _ in range(20):
        app.processEvents()
    result = {"case": case, "count": count}

    def shown(view_last_text):
        # The view shows the last message: its last block ends with it.
        return view_last_text().endswith(last)

    def drain(view_last_text, deadline=600):
        stop = time.monotonic() + deadline
        while not shown(view_last_text) and time.monotonic() < stop:
            app.processEvents()

    log_last = lambda: log._theLog.document().lastBlock().text()

    def flooding_threads(stop, daemon=False):
        # THREADS Python threads logging through vnhost.log until `stop` is set.
        def work(t):
            i = 0
            while not stop.is_set():
                vnhost.log(1, "%d:%d" % (t, i))
                i += 1
        return [threading.Thread(target=work, args=(t,), daemon=daemon) for t in range(THREADS)]

    if case.startswith("plain"):
        view = QtWidgets.QPlainTextEdit(readOnly=True)
        window.centralWidget().layout().itemAt(0).layout().replaceWidget(log, view)
        log.hide()
        view.show()
        if case == "plain-bounded":
            view.setMaximumBlockCount(10000)
        for _ in range(20):
            app.processEvents()
        last = "message %d" % (count - 1)
        before = rss_mib()
        started = time.perf_counter()
        for i in range(count):
            view.appendPlainText("message %d" % i)
        drain(lambda: view.document().lastBlock().text())
        elapsed = time.perf_counter() - started
    elif case == "script":
        last = "message %d" % (count - 1)
        before = rss_mib()
        started = time.perf_counter()
        for i in range(count):
            vnhost.log(1, "message %d" % i)
        drain(log_last)
        elapsed = time.perf_counter() - started
    elif case == "python-threads":
        per = count // THREADS
        last = "%d:%d" % (THREADS - 1, per - 1)

        def work(t):
            for i in range(per):
                vnhost.log(1, "%d:%d" % (t, i))
        threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
        before = rss_mib()
        started = time.perf_counter()
        for thread in threads:
            thread.start()
        while any(thread.is_alive() for thread in threads):
            app.processEvents()
        # The last thread's last entry may have come before others' ends.
        app.processEvents()
        last = vnhost.history()[-1].split(": ", 1)[1] if vnhost.history() else last
        drain(log_last)
        elapsed = time.perf_counter() - started
    elif case == "cpp-threads":
        per = count // THREADS
        before = rss_mib()
        started = time.perf_counter()
        vnlogbench.start(shiboken2.getCppPointer(log)[0], THREADS, per)
        while vnlogbench.running():
            app.processEvents()
        vnlogbench.finish()
        app.processEvents()
        last = vnhost.history()[-1].split(": ", 1)[1]
        drain(log_last)
        elapsed = time.perf_counter() - started
    elif case in ("latency-python", "latency-cpp"):
        # `count` is how long the threads flood the log, in milliseconds.
        # The timer's callback is Python, as a script's would be: it takes the
        # interpreter lock, which the Python threads contend for.
        timer = QtCore.QElapsedTimer()
        ticks = []
        timer.start()
        tick = QtCore.QTimer(interval=TIMER_MS, timerType=QtCore.Qt.PreciseTimer)
        tick.timeout.connect(lambda: ticks.append(timer.elapsed()))
        stop = threading.Event()
        threads = flooding_threads(stop)
        tick.start()
        if case == "latency-python":
            for thread in threads:
                thread.start()
        else:
            vnlogbench.start(shiboken2.getCppPointer(log)[0], THREADS, 10**9)
        # The event loop itself runs, without the interpreter lock, as after a script.
        loop = QtCore.QEventLoop()
        QtCore.QTimer.singleShot(count, loop.quit)
        loop.exec_()
        tick.stop()
        stop.set()
        vnlogbench.finish()
        for thread in threads:
            if thread.is_alive():
                thread.join(60)
        gaps = [b - a for a, b in zip(ticks, ticks[1:])]
        result.update(seconds=count / 1000, ticks=len(ticks), worst_late_ms=max(gaps) - TIMER_MS if gaps else None,
                      entries=len(vnhost.history()), dropped=log.droppedEntries())
        print("RESULT " + json.dumps(result), flush=True)
        # The C++ threads log for ever: quit() ends the program with them running.
        vnhost.quit(0)
        return
    elif case == "huge-entry":
        # `count`: the characters of one entry, of each shape in HUGE_SHAPES,
        # logged from the script's (GUI) thread and then from a Python
        # thread. How long the GUI thread is held while the entry is
        # recorded, shown and painted: the worst lateness of a 10 ms timer
        # around it.
        shapes = result["shapes"] = {}
        for shape, make in HUGE_SHAPES.items():
            text = make(count)

            def from_thread():
                worker = threading.Thread(target=vnhost.log, args=(1, text))
                worker.start()
                worker.join(60)

            for origin, log_it in (("gui", lambda: vnhost.log(1, text)), ("thread", from_thread)):
                log.clearLog()  # each entry laid out alone
                clock = QtCore.QElapsedTimer()
                ticks = []
                clock.start()
                tick = QtCore.QTimer(interval=TIMER_MS, timerType=QtCore.Qt.PreciseTimer)
                tick.timeout.connect(lambda: ticks.append(clock.elapsed()))
                tick.start()
                loop = QtCore.QEventLoop()
                QtCore.QTimer.singleShot(200, log_it)
                QtCore.QTimer.singleShot(1000, loop.quit)
                loop.exec_()
                tick.stop()
                gaps = [b - a for a, b in zip(ticks, ticks[1:])]
                # The host's own entries may have come after it.
                block = log._theLog.document().lastBlock()
                shown = []
                while block.isValid():
                    shown.append(len(block.text()))
                    block = block.previous()
                shapes[f"{shape}/{origin}"] = {"late_ms": max(gaps) - TIMER_MS, "shown": max(shown),
                                         "kept": max(len(entry) for entry in vnhost.history())}
        print("RESULT " + json.dumps(result), flush=True)
        vnhost.quit(0)
        return
    elif case == "quit":
        # `count`: how long the threads flood the log before quit(), in milliseconds.
        # Daemon threads: the program does not wait for them at its end.
        threads = flooding_threads(threading.Event(), daemon=True)
        for thread in threads:
            thread.start()
        vnlogbench.start(shiboken2.getCppPointer(log)[0], THREADS, 10**9)

        def quit_now():
            result["quit_at"] = time.time()
            print("RESULT " + json.dumps(result), flush=True)
            vnhost.quit(0)
        QtCore.QTimer.singleShot(count, quit_now)
        return
    else:
        raise SystemExit("unknown case " + case)
    result.update(seconds=elapsed, rate=count / elapsed, rss_growth_mib=rss_mib() - before,
                  history=len(vnhost.history()), dropped=log.droppedEntries())
    print("RESULT " + json.dumps(result), flush=True)
    vnhost.quit(0)


# ---------------------------------------------------------------------------
# The driver: each case in its own vnhost, then the table.

def measure(case, count=0, timeout=900):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.setdefault("XDG_CONFIG_HOME", str(BUILD_DIR / "bench" / "config"))
    started = time.time()
    done = subprocess.run([str(VNHOST), "--offscreen", __file__, "--case", case, "--count", str(count)],
                          capture_output=True, text=True, timeout=timeout, env=env)
    ended = time.time()
    lines = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
    if done.returncode != 0 or not lines:
        raise SystemExit(f"log bench case {case} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
    result = json.loads(lines[-1][len("RESULT "):])
    if "quit_at" in result:
        result["quit_seconds"] = ended - result["quit_at"]
    result["wall"] = ended - started
    return result


RATE_CASES = [
    ("script", "vnhost.log, script thread"),
    ("python-threads", "vnhost.log, 8 Python threads"),
    ("cpp-threads", "C++ sink, 8 C++ threads"),
    ("plain-bounded", "QPlainTextEdit.appendPlainText, setMaximumBlockCount(10000)"),
    ("plain", "QPlainTextEdit.appendPlainText, unbounded"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--case")
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--output", default=str(BUILD_DIR / "bench" / "log_results.md"))
    args = parser.parse_args()
    if args.case:
        run_case(args.case, args.count)  # inside vnhost, which ends at its quit()
        return None

    counts = (2000, 20000) if args.quick else (10**5, 10**6)
    rows = {}
    for count in counts:
        for case, _ in RATE_CASES:
            print(f"running: log {case} x {count}", file=sys.stderr, flush=True)
            rows[case, count] = measure(case, count)
    flood_ms = 1000 if args.quick else 3000
    latency = {case: measure(case, flood_ms) for case in ("latency-python", "latency-cpp")}
    quit_result = measure("quit", 300 if args.quick else 1000)
    huge = measure("huge-entry", HUGE_ENTRY // 10 if args.quick else HUGE_ENTRY)

    lines = ["# The log at scale", "",
             f"{time.strftime('%Y-%m-%d %H:%M')}, vnhost --offscreen with its window shown; each case a fresh "
             "vnhost. Rate: messages from the first to the view showing the last, per second. RSS: resident "
             "memory growth over the case. The log keeps its default bound (10,000).", "",
             "| case | " + " | ".join(f"{c:,} msg/s | {c:,} RSS MiB" for c in counts) + " | kept | dropped |",
             "|---|" + "---|---|" * len(counts) + "---|---|"]
    for case, label in RATE_CASES:
        cells = []
        for count in counts:
            r = rows[case, count]
            cells += [f"{r['rate']:,.0f}", f"{r['rss_growth_mib']:+.1f}"]
        big = rows[case, counts[-1]]
        kept = "— | —" if case.startswith("plain") else f"{big['history']:,} | {big['dropped']:,}"
        lines.append(f"| {label} | " + " | ".join(cells) + f" | {kept} |")
    lines += ["", "| while 8 threads flood the log | 10 ms timer ticks | worst lateness | entries kept | dropped |",
              "|---|---|---|---|---|"]
    for case, label in (("latency-python", "8 Python threads (vnhost.log)"),
                        ("latency-cpp", "8 C++ threads (the sink)")):
        r = latency[case]
        lines.append(f"| {label} | {r['ticks']} in {r['seconds']:g} s | {r['worst_late_ms']} ms | "
                     f"{r['entries']:,} | {r['dropped']:,} |")
    lines += ["", f"quit() while 8 Python and 8 C++ threads flood the log: the program ended "
              f"{quit_result['quit_seconds']:.3f} s after the call.", "",
              f"One entry of {huge['count']:,} characters, logged from the GUI thread or from a Python "
              "thread: how long it held the GUI thread while it was recorded, shown and painted (the worst "
              "lateness of a 10 ms timer), and the characters the view shows of it.", "",
              "| entry | from the GUI thread | from a Python thread | shown | kept |", "|---|---|---|---|---|"]
    for shape in HUGE_SHAPES:
        gui, thread = (huge["shapes"][f"{shape}/{origin}"] for origin in ("gui", "thread"))
        lines.append(f"| {shape} | {gui['late_ms']} ms | {thread['late_ms']} ms | {gui['shown']:,} | "
                     f"{gui['kept']:,} |")
    lines.append("")

    plain = min(rows["plain", counts[-1]]["rate"], rows["plain-bounded", counts[-1]]["rate"])
    checks = []
    for case, label in RATE_CASES[:3]:
        rate = min(rows[case, c]["rate"] for c in counts)
        target = TARGET_THREADS_RATE if case == "python-threads" else TARGET_RATE
        checks.append((f"{label}: {rate:,.0f} msg/s >= {target:,}", rate >= target))
        checks.append((f"{label}: {rate / plain:.1f}x QPlainTextEdit >= {TARGET_RATIO}x", rate / plain >= TARGET_RATIO))
        growth = rows[case, counts[-1]]["rss_growth_mib"]
        checks.append((f"{label}: {counts[-1]:,} messages, RSS {growth:+.1f} MiB <= {TARGET_RSS_MIB} MiB",
                       growth <= TARGET_RSS_MIB))
    for case in latency:
        late = latency[case]["worst_late_ms"]
        checks.append((f"{case}: timer at most {late} ms late <= {TARGET_LATENESS_MS} ms",
                       late is not None and late <= TARGET_LATENESS_MS))
    checks.append((f"quit: {quit_result['quit_seconds']:.3f} s <= {TARGET_QUIT_S} s",
                   quit_result["quit_seconds"] <= TARGET_QUIT_S))
    for shape in HUGE_SHAPES:
        late = max(huge["shapes"][f"{shape}/{origin}"]["late_ms"] for origin in ("gui", "thread"))
        checks.append((f"an entry of {huge['count']:,} characters, {shape}: the GUI thread held {late} ms "
                       f"<= {TARGET_HUGE_ENTRY_MS} ms", late <= TARGET_HUGE_ENTRY_MS))
    lines += ["Targets:", ""] + [f"- {'met' if ok else 'MISSED'}: {text}" for text, ok in checks]
    report = "\n".join(lines) + "\n"
    sys.stdout.write(report)
    pathlib.Path(args.output).parent.mkdir(parents=True, exist_ok=True)
    pathlib.Path(args.output).write_text(report)
    return 0


if __name__ == "__main__":
    status = main()
    if status is not None:
        sys.exit(status)
