"""A plugin that adds an action to the host log's context menu and reacts
when it is triggered."""
from PySide2 import QtWidgets

import vnhost

log = vnhost.messages()
count = QtWidgets.QAction("Count entries")
count.triggered.connect(lambda: vnhost.log(1, f"plugin: the log holds {len(vnhost.history())} entries"))
vnhost.set_actions(vnhost.actions() + [count])

# What a user's right-click would do: pop the menu up, then pick the action.
log.customMenu(log.rect().center())
menu = QtWidgets.QApplication.activePopupWidget()
assert count in menu.actions(), [a.text() for a in menu.actions()]
count.trigger()
menu.close()
print(vnhost.history()[-1])
vnhost.quit(0)
