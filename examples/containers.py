"""Python lists and dicts where the host takes Qt containers: settings
(QMap<QString,QVariant>), values (QList<QVariant>), history (QList<QString>)."""
import os
import tempfile

import vnhost

# An example keeps its settings apart from the user's own (in
# $XDG_CONFIG_HOME/vnui/vnhost.json): the host looks the directory up anew
# on every call.
os.environ["XDG_CONFIG_HOME"] = tempfile.mkdtemp(prefix="vnhost-example-")

vnhost.set_settings({"editor/font": "Mono", "editor/size": 11, "recent": ["a.txt", "b.txt"]})
vnhost.set_values([1, 2.5, "three", None, [4, 5], {"six": 6}])
vnhost.log(1, "containers: stored settings and values")

settings = vnhost.settings()
print("settings:", settings)
print("values:", vnhost.values())
print("history:", vnhost.history())
assert settings["editor/size"] == 11
assert vnhost.values()[2] == "three"
try:
    vnhost.set_settings({"bad": object()})
except TypeError as error:
    print("refused:", error)
assert vnhost.settings() == settings  # a refused call changes nothing
vnhost.quit(0)
