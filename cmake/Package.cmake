# Debian package: `cpack -G DEB` in the build directory (or
# `cpack --config <build>/CPackConfig.cmake`). The package installs under /usr,
# so the modules land in /usr/lib/python3/dist-packages.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vnmessageui)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VnMessageUI developers <vnmessageui-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Python binding of the VnMessageUI message-log widget")
set(CPACK_PACKAGE_DESCRIPTION
  "A hand-written Shiboken2 binding that makes the host application's VnMessageUI
widget (a QWidget that is also a message sink) usable from Python 3 with
PySide2: construct it, call its methods, subclass it and override its Qt
virtuals, and pass Python lists and dicts where the host API takes Qt
containers. Includes the host libraries, the vnhost application and type stubs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies (Qt, Shiboken2, PySide2, libpython, libstdc++) come from
# dpkg-shlibdeps; our own libraries are in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The modules are built for one interpreter (their file names carry its ABI tag),
# and import PySide2's Python modules, which no shared library pulls in.
set(_vnui_python "${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}")
math(EXPR _vnui_python_next "${Python3_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "python3 (>= ${_vnui_python}~), python3 (<< ${Python3_VERSION_MAJOR}.${_vnui_python_next}), python3-pyside2.qtcore, python3-pyside2.qtgui, python3-pyside2.qtwidgets")

# QUiLoader from Python, and Qt Designer, which finds the package's plugin.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pyside2.qtuitools, qttools5-dev-tools")

include(CPack)
