"""A custom event handler: a VnMessageUI subclass receives user events posted
to it and writes them into its own view."""
from PySide2 import QtCore, QtWidgets

import VnMessageUI
import vnhost

PING = QtCore.QEvent.Type(QtCore.QEvent.registerEventType())


class PingLog(VnMessageUI.VnMessageUI):
    def __init__(self):
        super().__init__()
        self.pings = 0

    def customEvent(self, event):
        if event.type() == PING:
            self.pings += 1
            self._theLog.append(f"ping {self.pings}")
            if self.pings == 3:
                vnhost.log(1, "custom_event: three pings received")
                vnhost.quit(0)


log = PingLog()
log.show()
for _ in range(3):
    QtWidgets.QApplication.postEvent(log, QtCore.QEvent(PING))
