"""An event filter written in Python: the subclass watches the host's log view
and counts the key presses and mouse clicks it sees."""
from PySide2 import QtCore, QtGui, QtWidgets

import VnMessageUI
import vnhost


class Watcher(VnMessageUI.VnMessageUI):
    def __init__(self):
        super().__init__()
        self.seen = {"keys": 0, "clicks": 0}

    def eventFilter(self, watched, event):
        if event.type() == QtCore.QEvent.KeyPress:
            self.seen["keys"] += 1
        elif event.type() == QtCore.QEvent.MouseButtonPress:
            self.seen["clicks"] += 1
        return False  # let the view handle it too


watcher = Watcher()
view = vnhost.messages()._theLog
view.installEventFilter(watcher)
QtWidgets.QApplication.sendEvent(
    view, QtGui.QKeyEvent(QtCore.QEvent.KeyPress, QtCore.Qt.Key_X, QtCore.Qt.NoModifier, "x"))
QtWidgets.QApplication.sendEvent(
    view, QtGui.QMouseEvent(QtCore.QEvent.MouseButtonPress, QtCore.QPointF(3, 3),
                            QtCore.Qt.LeftButton, QtCore.Qt.LeftButton, QtCore.Qt.NoModifier))
view.removeEventFilter(watcher)
vnhost.log(1, f"event_filter: saw {watcher.seen}")
assert watcher.seen == {"keys": 1, "clicks": 1}, watcher.seen
vnhost.quit(0)
