# Installation: `cmake --install <build> --prefix P` puts the host libraries
# into P/lib, vnhost into P/bin, and the Python modules with their stubs into
# P/lib/python3/dist-packages, the directory Debian's /usr/bin/python3 reads.
#
# The Designer plugin goes to P/<Qt's plugin directory relative to Qt's prefix>/designer:
# under /usr (the Debian package) that is the directory Debian's Qt searches;
# under another prefix, QT_PLUGIN_PATH=P/lib/<arch>/qt5/plugins makes Qt find it.
#
# RPATHs are relative to each file ($ORIGIN), so an installed tree works from
# wherever it is unpacked with nothing but PYTHONPATH set. vnhost looks for the
# modules in ../lib/python3/dist-packages relative to itself: keep the layout.

set(VNUI_INSTALL_BINDIR bin)
set(VNUI_INSTALL_LIBDIR lib)
set(VNUI_INSTALL_PYTHONDIR lib/python3/dist-packages)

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

# Run-time files only: the libraries' development symlinks, the test variant
# of the module and the test programs stay in the build tree.
install(TARGETS MirlVorn MirlVnUI
  LIBRARY DESTINATION ${VNUI_INSTALL_LIBDIR} NAMELINK_SKIP)
install(TARGETS vnhost
  RUNTIME DESTINATION ${VNUI_INSTALL_BINDIR})
install(TARGETS VnMessageUI vnhost_python vnmessageui_logging_native
  LIBRARY DESTINATION ${VNUI_INSTALL_PYTHONDIR})
install(FILES ${PROJECT_SOURCE_DIR}/vnui/scripting/vnmessageui_dialogs.py
  ${PROJECT_SOURCE_DIR}/vnui/scripting/vnmessageui_logging.py
  DESTINATION ${VNUI_INSTALL_PYTHONDIR})
install(TARGETS vnmessageui_designer
  LIBRARY DESTINATION ${VNUI_INSTALL_DESIGNERDIR})

# Type stubs: beside each module for IDEs and pydoc users, and as PEP 561
# stub-only packages (<module>-stubs/__init__.pyi), which type checkers find
# on the interpreter's path without further set-up (mypy reads a directory
# on PYTHONPATH for those packages, not for single-file stubs). The build
# tree's module directory gets the same layout.
set(_vnui_stubs
  VnMessageUI ${PROJECT_SOURCE_DIR}/vnui/pyside-vorn-bindings/VnMessageUI.pyi
  vnhost ${PROJECT_SOURCE_DIR}/vnui/host/vnhost.pyi
  vnmessageui_logging ${PROJECT_SOURCE_DIR}/vnui/scripting/vnmessageui_logging.pyi)
while(_vnui_stubs)
  list(POP_FRONT _vnui_stubs _module _stub)
  configure_file(${_stub} ${VNUI_PYTHON_OUTPUT_DIRECTORY}/${_module}.pyi COPYONLY)
  configure_file(${_stub} ${VNUI_PYTHON_OUTPUT_DIRECTORY}/${_module}-stubs/__init__.pyi COPYONLY)
  install(FILES ${_stub} DESTINATION ${VNUI_INSTALL_PYTHONDIR})
  install(FILES ${_stub} DESTINATION ${VNUI_INSTALL_PYTHONDIR}/${_module}-stubs RENAME __init__.pyi)
endwhile()

# Distribution metadata (a .dist-info directory), so that importlib.metadata
# and pip see the modules with their name and version, in the build tree as
# where installed. It has no RECORD: the files belong to this installation
# (or to dpkg), and pip leaves such a distribution alone.
set(_vnui_dist_info ${PROJECT_NAME}-${PROJECT_VERSION}.dist-info)
configure_file(${PROJECT_SOURCE_DIR}/cmake/dist-info/METADATA.in
  ${VNUI_PYTHON_OUTPUT_DIRECTORY}/${_vnui_dist_info}/METADATA @ONLY)
foreach(_file top_level.txt INSTALLER)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/dist-info/${_file}
    ${VNUI_PYTHON_OUTPUT_DIRECTORY}/${_vnui_dist_info}/${_file} COPYONLY)
endforeach()
install(DIRECTORY ${VNUI_PYTHON_OUTPUT_DIRECTORY}/${_vnui_dist_info} DESTINATION ${VNUI_INSTALL_PYTHONDIR})
