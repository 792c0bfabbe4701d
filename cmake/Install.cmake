# Installation: `cmake --install <build> --prefix P` puts
#   run time (component "runtime"): the host libraries into P/lib/<multiarch>,
#     vnhost into P/bin, the Python modules with their stubs and dist-info
#     into P/lib/python3/dist-packages (the directory Debian's /usr/bin/python3
#     reads), the Designer plugin, vnhost's manual page, copyright and changelog
#     (and, in the package only, its lintian overrides);
#   development files (component "dev"): the public headers in
#     P/include/VnMessageUI, the libraries' development links, the typesystem
#     in P/share/VnMessageUI/typesystems, the CMake package in
#     P/lib/<multiarch>/cmake/VnMessageUI and vnmessageui.pc (and, in the
#     package only, its own copyright and changelog).
# The Debian package is made of the two components (cmake/Package.cmake).
#
# The Designer plugin goes to P/<Qt's plugin directory relative to Qt's prefix>/designer:
# under /usr (the Debian package) that is the directory Debian's Qt searches;
# under another prefix, QT_PLUGIN_PATH=P/lib/<arch>/qt5/plugins makes Qt find it.
#
# RPATHs are relative to each file ($ORIGIN), so an installed tree works from
# wherever it is unpacked with nothing but PYTHONPATH set (the wheel, setup.py,
# installs the same layout under a venv). vnhost looks for the modules in
# ../lib/python3/dist-packages relative to itself, and in a venv starts Python
# as the venv's bin/python3, whose site set-up finds them: keep the layout.

include(CMakePackageConfigHelpers)

set(VNUI_PYTHON_EXTENSION_SUFFIX ".${Python3_SOABI}.so")
# The modules are built for one interpreter version (their ABI tag carries it).
math(EXPR _vnui_python_next_minor "${Python3_VERSION_MINOR} + 1")
set(VNUI_PYTHON_NEXT_VERSION "${Python3_VERSION_MAJOR}.${_vnui_python_next_minor}")
# PySide2 and Shiboken2 of the same minor version as the build's.
math(EXPR VNUI_PYSIDE_NEXT_MINOR "${PySide2_VERSION_MINOR} + 1")

set(VNUI_INSTALL_BINDIR bin)
# The multiarch directory Debian keeps libraries in (lib/x86_64-linux-gnu).
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(VNUI_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(VNUI_INSTALL_LIBDIR lib)
endif()
set(VNUI_INSTALL_PYTHONDIR lib/python3/dist-packages)
set(VNUI_INSTALL_INCLUDEDIR include/VnMessageUI)
set(VNUI_INSTALL_TYPESYSTEMDIR share/VnMessageUI/typesystems)
set(VNUI_INSTALL_CMAKEDIR ${VNUI_INSTALL_LIBDIR}/cmake/VnMessageUI)
set(VNUI_INSTALL_PKGCONFIGDIR ${VNUI_INSTALL_LIBDIR}/pkgconfig)
set(VNUI_INSTALL_MANDIR share/man)
# Debian names the documentation directory after the package.
set(VNUI_PACKAGE vnmessageui)
set(VNUI_DEV_PACKAGE vnmessageui-dev)
set(VNUI_DOC_PACKAGE vnmessageui-doc)

function(vnui_qmake_query out_var name)
  get_target_property(qmake Qt5::qmake IMPORTED_LOCATION)
  execute_process(COMMAND ${qmake} -query ${name} OUTPUT_VARIABLE value
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()
vnui_qmake_query(_vnui_qt_prefix QT_INSTALL_PREFIX)
vnui_qmake_query(_vnui_qt_plugins QT_INSTALL_PLUGINS)
file(RELATIVE_PATH VNUI_INSTALL_QTPLUGINDIR "${_vnui_qt_prefix}" "${_vnui_qt_plugins}")
set(VNUI_INSTALL_DESIGNERDIR ${VNUI_INSTALL_QTPLUGINDIR}/designer)

# The RPATH that leads from an installed directory to the libraries.
function(vnui_origin_rpath out_var from_dir)
  file(RELATIVE_PATH rel "/${from_dir}" "/${VNUI_INSTALL_LIBDIR}")
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(${out_var} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out_var} "$ORIGIN/${rel}" PARENT_SCOPE)
  endif()
endfunction()

vnui_origin_rpath(_vnui_lib_rpath ${VNUI_INSTALL_LIBDIR})
vnui_origin_rpath(_vnui_bin_rpath ${VNUI_INSTALL_BINDIR})
vnui_origin_rpath(_vnui_python_rpath ${VNUI_INSTALL_PYTHONDIR})
vnui_origin_rpath(_vnui_designer_rpath ${VNUI_INSTALL_DESIGNERDIR})

set_target_properties(MirlVnUI PROPERTIES INSTALL_RPATH "${_vnui_lib_rpath}")
set_target_properties(vnhost PROPERTIES INSTALL_RPATH "${_vnui_bin_rpath}")
set_target_properties(VnMessageUI vnhost_python vnmessageui_logging_native PROPERTIES INSTALL_RPATH "${_vnui_python_rpath}")
set_target_properties(vnmessageui_designer PROPERTIES INSTALL_RPATH "${_vnui_designer_rpath}")

# ---------------------------------------------------------------------------
# Run time. The test variant of the module, the probe and client modules and
# the test programs stay in the build tree.

install(TARGETS MirlVorn MirlVnUI EXPORT VnMessageUITargets
  LIBRARY DESTINATION ${VNUI_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${VNUI_INSTALL_INCLUDEDIR})
install(TARGETS vnhost
  RUNTIME DESTINATION ${VNUI_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS VnMessageUI vnhost_python vnmessageui_logging_native
  LIBRARY DESTINATION ${VNUI_INSTALL_PYTHONDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/vnui/scripting/vnmessageui_dialogs.py
  ${PROJECT_SOURCE_DIR}/vnui/scripting/vnmessageui_logging.py
  ${PROJECT_SOURCE_DIR}/vnui/scripting/_vnmessageui_arguments.py
  DESTINATION ${VNUI_INSTALL_PYTHONDIR} COMPONENT runtime)
install(TARGETS vnmessageui_designer
  LIBRARY DESTINATION ${VNUI_INSTALL_DESIGNERDIR} COMPONENT runtime)

# Type stubs: beside each module for IDEs and pydoc users, and as PEP 561
# stub-only packages (<module>-stubs/__init__.pyi), which type checkers find
# on the interpreter's path without further set-up (mypy reads a directory
# on PYTHONPATH for those packages, not for single-file stubs or a py.typed
# beside a top-level module). vnmessageui_dialogs is annotated Python: its
# source is its stub. The build tree's module directory gets the same layout.
set(_vnui_stubs
  VnMessageUI ${PROJECT_SOURCE_DIR}/vnui/pyside-vorn-bindings/VnMessageUI.pyi
  vnhost ${PROJECT_SOURCE_DIR}/vnui/host/vnhost.pyi
  vnmessageui_logging ${PROJECT_SOURCE_DIR}/vnui/scripting/vnmessageui_logging.pyi)
set(VNUI_PYTHON_FILES VnMessageUI${VNUI_PYTHON_EXTENSION_SUFFIX} vnhost${VNUI_PYTHON_EXTENSION_SUFFIX}
  _vnmessageui_logging${VNUI_PYTHON_EXTENSION_SUFFIX} vnmessageui_logging.py _vnmessageui_arguments.py
  vnmessageui_dialogs.py vnmessageui_dialogs-stubs/__init__.pyi)
while(_vnui_stubs)
  list(POP_FRONT _vnui_stubs _module _stub)
  configure_file(${_stub} ${VNUI_PYTHON_OUTPUT_DIRECTORY}/${_module}.pyi COPYONLY)
  configure_file(${_stub} ${VNUI_PYTHON_OUTPUT_DIRECTORY}/${_module}-stubs/__init__.pyi COPYONLY)
  install(FILES ${_stub} DESTINATION ${VNUI_INSTALL_PYTHONDIR} COMPONENT runtime)
  install(FILES ${_stub} DESTINATION ${VNUI_INSTALL_PYTHONDIR}/${_module}-stubs RENAME __init__.pyi
    COMPONENT runtime)
  list(APPEND VNUI_PYTHON_FILES ${_module}.pyi ${_module}-stubs/__init__.pyi)
endwhile()
configure_file(${PROJECT_SOURCE_DIR}/vnui/scripting/vnmessageui_dialogs.py
  ${VNUI_PYTHON_OUTPUT_DIRECTORY}/vnmessageui_dialogs-stubs/__init__.pyi COPYONLY)
install(FILES ${PROJECT_SOURCE_DIR}/vnui/scripting/vnmessageui_dialogs.py
  DESTINATION ${VNUI_INSTALL_PYTHONDIR}/vnmessageui_dialogs-stubs RENAME __init__.pyi COMPONENT runtime)

# Distribution metadata (a .dist-info directory), so that importlib.metadata
# and pip see the modules with their name, version and requirements, in the
# build tree as where installed. The installed copy gets a RECORD of the
# files as installed (after stripping), written once they are all in place.
set(_vnui_dist_info ${PROJECT_NAME}-${PROJECT_VERSION}.dist-info)
configure_file(${PROJECT_SOURCE_DIR}/cmake/dist-info/METADATA.in
  ${VNUI_PYTHON_OUTPUT_DIRECTORY}/${_vnui_dist_info}/METADATA @ONLY)
foreach(_file top_level.txt INSTALLER)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/dist-info/${_file}
    ${VNUI_PYTHON_OUTPUT_DIRECTORY}/${_vnui_dist_info}/${_file} COPYONLY)
  list(APPEND VNUI_PYTHON_FILES ${_vnui_dist_info}/${_file})
endforeach()
list(APPEND VNUI_PYTHON_FILES ${_vnui_dist_info}/METADATA)
install(DIRECTORY ${VNUI_PYTHON_OUTPUT_DIRECTORY}/${_vnui_dist_info} DESTINATION ${VNUI_INSTALL_PYTHONDIR}
  COMPONENT runtime)

# Documentation of the packages: copyright and changelog (compressed as
# Debian wants it: gzip -9n, no name or time stamp), vnhost's manual page.
set(_vnui_doc_build ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${_vnui_doc_build})
foreach(_source changelog vnhost.1)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/cmake/debian/${_source})
  execute_process(COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/cmake/debian/${_source}
    OUTPUT_FILE ${_vnui_doc_build}/${_source}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# What only the Debian packages hold is EXCLUDE_FROM_ALL: CPack installs each
# component by name, which takes such files, while a prefix install
# (`cmake --install` of everything) leaves them out. Debian wants copyright
# and changelog in every package's own directory; a prefix has them once.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${_vnui_doc_build}/changelog.gz
  DESTINATION share/doc/${VNUI_PACKAGE} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${_vnui_doc_build}/changelog.gz
  DESTINATION share/doc/${VNUI_DEV_PACKAGE} COMPONENT dev EXCLUDE_FROM_ALL)
install(FILES ${_vnui_doc_build}/vnhost.1.gz DESTINATION ${VNUI_INSTALL_MANDIR}/man1 COMPONENT runtime)
# The host libraries ship with the module they were made for, in one package.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
  DESTINATION share/lintian/overrides RENAME ${VNUI_PACKAGE} COMPONENT runtime EXCLUDE_FROM_ALL)

install(CODE "
  execute_process(COMMAND \"${Python3_EXECUTABLE}\" \"${PROJECT_SOURCE_DIR}/cmake/dist-info/write_record.py\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VNUI_INSTALL_PYTHONDIR}\" \"${_vnui_dist_info}\"
      ${VNUI_PYTHON_FILES}
    COMMAND_ERROR_IS_FATAL ANY)" COMPONENT runtime)

# ---------------------------------------------------------------------------
# Development files: what a C++ program or another binding module builds on.

install(FILES
    ${PROJECT_SOURCE_DIR}/vnui/vnmessageui/include/VnMessageUI.h
    ${PROJECT_SOURCE_DIR}/vnui/vnmessageui/include/VnSavedLog.h
    ${PROJECT_SOURCE_DIR}/vnui/pyside-vorn-bindings/include/vnmessageui_python.h
    ${PROJECT_SOURCE_DIR}/vnui/pyside-vorn-bindings/include/vnmessageui_tables.h
    ${PROJECT_SOURCE_DIR}/vnui/pyside-vorn-bindings/include/vnmessageui_arguments.h
  DESTINATION ${VNUI_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/vnui/vorn/include/vnutil/VnMessage.h
  DESTINATION ${VNUI_INSTALL_INCLUDEDIR}/vnutil COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/vnui/pyside-vorn-bindings/typesystem_vnmessageui.xml
  DESTINATION ${VNUI_INSTALL_TYPESYSTEMDIR} COMPONENT dev)

install(EXPORT VnMessageUITargets NAMESPACE VnMessageUI::
  DESTINATION ${VNUI_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VnMessageUIConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/VnMessageUIConfig.cmake
  INSTALL_DESTINATION ${VNUI_INSTALL_CMAKEDIR}
  PATH_VARS VNUI_INSTALL_INCLUDEDIR VNUI_INSTALL_TYPESYSTEMDIR VNUI_INSTALL_PYTHONDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/VnMessageUIConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/VnMessageUIConfig.cmake
  ${CMAKE_BINARY_DIR}/cmake/VnMessageUIConfigVersion.cmake
  DESTINATION ${VNUI_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: paths relative to the file's own directory, like the CMake package's.
file(RELATIVE_PATH _vnui_pc_prefix "/${VNUI_INSTALL_PKGCONFIGDIR}" "/")
string(REGEX REPLACE "/$" "" _vnui_pc_prefix "${_vnui_pc_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vnmessageui.pc.in ${CMAKE_BINARY_DIR}/cmake/vnmessageui.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/vnmessageui.pc DESTINATION ${VNUI_INSTALL_PKGCONFIGDIR} COMPONENT dev)
