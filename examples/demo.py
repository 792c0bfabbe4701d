"""The vnhost demo: a Python subclass of the host's message-log widget beside
the host's own log, logging from Python and threads, the Qt containers, and a
saved log.

Run it with ``./run demo`` or ``build/bin/vnhost examples/demo.py [LOG.txt]``.
"""
import os
import sys
import threading

from PySide2 import QtCore, QtGui, QtWidgets

import VnMessageUI
import vnhost
from vnmessageui_dialogs import answering_file_dialog

LOG_PATH = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "demo-log.txt")
# The demo's settings (a count of its runs) live beside its log, not among the
# user's own ($XDG_CONFIG_HOME/vnui/vnhost.json).
os.environ["XDG_CONFIG_HOME"] = os.path.join(os.path.dirname(LOG_PATH), "demo-config")
BANNER = 28


class BannerLog(VnMessageUI.VnMessageUI):
    """A message log with a banner, a preferred size and a key counter."""

    def __init__(self, title, parent=None):
        super().__init__(parent)
        self.title = title
        self.key_presses = 0
        self.layout().setContentsMargins(0, BANNER, 0, 0)  # room for the banner
        self._theLog.installEventFilter(self)

    def paintEvent(self, event):
        painter = QtGui.QPainter(self)
        band = QtCore.QRect(0, 0, self.width(), BANNER)
        painter.fillRect(band, QtGui.QColor("#1f4e79"))
        painter.setPen(QtGui.QColor("white"))
        font = painter.font()
        font.setBold(True)
        painter.setFont(font)
        painter.drawText(band.adjusted(8, 0, -8, 0), QtCore.Qt.AlignVCenter, self.title)
        painter.end()

    def sizeHint(self):
        return QtCore.QSize(360, 300)

    def eventFilter(self, watched, event):
        if watched is self._theLog and event.type() == QtCore.QEvent.KeyPress:
            self.key_presses += 1
        return super().eventFilter(watched, event)


def log_from_threads(count, per_thread):
    def work(n):
        for i in range(per_thread):
            vnhost.log(1, f"thread {n}: message {i}", source="worker")

    threads = [threading.Thread(target=work, args=(n,)) for n in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def save_host_log(path):
    """Saves the host's log through its own Save dialog, answered from code."""
    with answering_file_dialog(path):
        vnhost.messages().saveLog()


def main():
    window = vnhost.main_window()
    panel = BannerLog("Python panel: a VnMessageUI subclass")
    window.centralWidget().layout().itemAt(0).layout().addWidget(panel)
    window.resize(900, 480)

    # Our own widget's view is a QTextEdit like any other.
    panel._theLog.append("This panel is a Python subclass of VnMessageUI.")
    panel._theLog.append("It paints the banner above, prefers 360x300 and counts keys.")
    for ch in "hello":
        QtWidgets.QApplication.sendEvent(
            panel._theLog, QtGui.QKeyEvent(QtCore.QEvent.KeyPress, QtCore.Qt.Key_A, QtCore.Qt.NoModifier, ch))

    vnhost.log(1, "demo: hello from Python")
    vnhost.log(2, "demo: <b>markup</b> is shown as text")
    log_from_threads(count=4, per_thread=5)
    QtWidgets.QApplication.processEvents()  # queued entries from the threads land

    # Containers: settings (QMap<QString,QVariant>), actions (QList<QAction*>),
    # values (QList<QVariant>), history (QList<QString>).
    # Settings come back with the types they were stored with, run after run.
    runs = vnhost.settings().get("demo/runs", 0) + 1
    vnhost.set_settings({"demo/runs": runs,
                         "demo/title": panel.title})
    about = QtWidgets.QAction("About the demo", panel)
    vnhost.set_actions([about])
    vnhost.set_values([1, 2.5, "three", [4], {"five": 5}])
    settings = vnhost.settings()
    vnhost.log(1, f"demo: settings now {sorted(settings)}; actions {[a.text() for a in vnhost.actions()]}")

    panel._theLog.append(f"{panel.key_presses} key presses seen by the event filter.")
    entries = vnhost.history()
    # By name only: the picture of the log shows no directory of this machine.
    vnhost.log(1, f"demo: saving {len(entries) + 1} entries to {os.path.basename(LOG_PATH)}")
    entries = vnhost.history()
    save_host_log(LOG_PATH)

    with open(LOG_PATH, encoding="utf-8") as saved:
        lines = saved.read().splitlines()
    assert lines == entries, "the saved log differs from the host's history"

    print("vnhost demo summary")
    print(f"  host log entries saved: {len(lines)} -> {LOG_PATH}")
    print(f"  entries from worker threads: {sum('thread ' in line for line in lines)}")
    print(f"  key presses counted by the Python event filter: {panel.key_presses}")
    print(f"  panel size hint: {panel.sizeHint().width()}x{panel.sizeHint().height()}")
    print(f"  settings: {settings}")
    print(f"  values: {vnhost.values()}")
    print(f"  last saved entry: {lines[-1]}")


def check_the_log_shows_its_last_entry():
    """Checks what a screenshot taken now shows: the host's log at its end,
    its last entry drawn whole inside the view. Raises (an error entry, exit
    status 1) if not."""
    window = vnhost.main_window()
    view = vnhost.messages()._theLog
    bar = view.verticalScrollBar()
    doc = view.document()
    last = doc.lastBlock()
    where = doc.documentLayout().blockBoundingRect(last).translated(
        -view.horizontalScrollBar().value(), -bar.value())
    viewport = view.viewport()
    assert bar.value() == bar.maximum() and QtCore.QRectF(viewport.rect()).contains(where), (
        f"the log is not at its end: at {bar.value()} of {bar.maximum()}, last entry at {where}")

    # In the picture itself, the last entry's place carries ink: pixels far
    # lighter or darker than the view's background.
    picture = window.grab().toImage()
    scale = picture.devicePixelRatio()
    shown = QtCore.QRect(viewport.mapTo(window, where.topLeft().toPoint()), where.size().toSize())
    background = view.palette().color(QtGui.QPalette.Base).lightnessF()
    ink = sum(abs(QtGui.QColor(picture.pixel(int(x * scale), int(y * scale))).lightnessF() - background) > 0.3
              for x in range(shown.left(), shown.right()) for y in range(shown.top(), shown.bottom()))
    assert ink > 0, f"nothing is drawn where the last entry is shown ({shown})"
    print(f"  last entry shown: {last.text()}")


main()
# After the host's own entry on the script's end, before the screenshot.
QtCore.QTimer.singleShot(0, check_the_log_shows_its_last_entry)
