"""A form laid out in Qt Designer (log_form.ui), loaded with QUiLoader and
docked in the host window: its VnMessageUI shows the warnings and errors of
the host's log, and its button clears them. With a window it stays open
until the window is closed; offscreen it ends once the script is done."""
import pathlib

from PySide2 import QtCore, QtWidgets
from PySide2.QtUiTools import QUiLoader

import VnMessageUI
import vnhost
import vnmessageui_logging
from vnmessageui_logging import WARNING

form = QUiLoader().load(str(pathlib.Path(__file__).with_name("log_form.ui")))
messages = form.findChild(VnMessageUI.VnMessageUI, "messages")
assert messages is form.messages, "the loader made a plain QWidget: VnMessageUI is not known to it"

dock = QtWidgets.QDockWidget(form.windowTitle())
dock.setWidget(form)
vnhost.main_window().addDockWidget(QtCore.Qt.RightDockWidgetArea, dock)


def mirror(level, text):
    if level >= WARNING:
        vnmessageui_logging.log(messages, level, text, source="host")  # shown with its level


vnhost.messages().messageLogged.connect(mirror)
# clearLog is a Qt slot of the widget: the button connects to it directly.
form.clearButton.clicked.connect(messages.clearLog)

# The button empties the form's log.
vnhost.log(2, "log_form: a warning to clear")
form.clearButton.click()
assert messages._theLog.toPlainText() == ""

vnhost.log(1, "log_form: an ordinary entry")
vnhost.log(2, "log_form: disk almost full")
vnhost.log(3, "log_form: save failed")
shown = messages._theLog.toPlainText().splitlines()
print("the form shows:", shown)
assert shown == ["[warning] host: log_form: disk almost full", "[error] host: log_form: save failed"], shown
