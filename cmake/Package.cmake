# Debian packages: `cpack -G DEB` in the build directory (or
# `cpack --config <build>/CPackConfig.cmake`) makes two or three, from the install
# components (cmake/Install.cmake), both installing under /usr:
#   vnmessageui      run time: the libraries in /usr/lib/<multiarch>, vnhost,
#                    the modules in /usr/lib/python3/dist-packages, the
#                    Designer plugin in Debian's Qt plugin directory
#   vnmessageui-dev  headers in /usr/include/VnMessageUI, the libraries'
#                    development links, the typesystem in
#                    /usr/share/VnMessageUI/typesystems, the CMake package and
#                    vnmessageui.pc; depends on the run-time package of its version
#   vnmessageui-doc  the documentation site in /usr/share/doc/vnmessageui-doc/html
#                    (where the build made it: VNUI_DOCS, cmake/Docs.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VNUI_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VnMessageUI developers <vnmessageui-dev@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(VNUI_DOCS)
  list(APPEND CPACK_COMPONENTS_ALL doc)
endif()
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "Python binding of the VnMessageUI message-log widget
A hand-written Shiboken2 binding that makes the host application's VnMessageUI
widget (a QWidget that is also a message sink) usable from Python 3 with
PySide2: construct it, call its methods, subclass it and override its Qt
virtuals, and pass Python lists and dicts where the host API takes Qt
containers. Includes the host libraries, the vnhost application, the Qt
Designer plugin and type stubs.")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "VnMessageUI development files
Headers, the libraries' development links, the shiboken2 typesystem for
binding modules that take or return VnMessageUI objects, a CMake package
(find_package(VnMessageUI)) and a pkg-config file (vnmessageui), for C++
programs and Python binding modules built on VnMessageUI.")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DOC_DESCRIPTION
  "VnMessageUI documentation
The VnMessageUI Python binding's documentation as HTML: the user guide, the
overridable virtuals, the API reference of the VnMessageUI, vnhost,
vnmessageui_logging and vnmessageui_dialogs modules, troubleshooting, notes
on the port and the runtime, and how to work on the code.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VNUI_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${VNUI_DEV_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION python)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DOC_PACKAGE_NAME ${VNUI_DOC_PACKAGE})
set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOC_PACKAGE_DEPENDS "libjs-sphinxdoc (>= ${VNUI_SPHINX_SCRIPTS_VERSION}), node-normalize.css")
set(CPACK_DEBIAN_DOC_PACKAGE_SHLIBDEPS OFF)
# The -dev package requires the run-time package of exactly its version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# Library dependencies (Qt, Shiboken2, PySide2, libpython, libstdc++) come from
# dpkg-shlibdeps; the package's own libraries get a shlibs file.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The dynamic linker's cache is updated by dpkg's ldconfig trigger, not by
# maintainer scripts: these (which byte-compile the Python source and remove
# its byte code) replace the ones CPack would write.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
  ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
  ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The modules are built for one interpreter (their file names carry its ABI tag),
# and import PySide2's Python modules, which no shared library pulls in.
set(_vnui_python "${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
  "python3 (>= ${_vnui_python}~), python3 (<< ${VNUI_PYTHON_NEXT_VERSION}), python3-pyside2.qtcore, python3-pyside2.qtgui, python3-pyside2.qtwidgets")
# QUiLoader from Python, and Qt Designer, which finds the package's plugin.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "python3-pyside2.qtuitools, qttools5-dev-tools")
# What the headers include and the CMake package finds: Qt, Python, Shiboken2
# (with its generator, which its CMake package requires) and PySide2.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "qtbase5-dev, qtdeclarative5-dev, python3-dev, libshiboken2-dev, shiboken2, libpyside2-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)

include(CPack)
