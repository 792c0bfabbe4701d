# The documentation site (docs/conf.py): target `docs` builds the HTML into
# <build>/docs/html with Sphinx, warnings as errors, once the modules it
# documents are built (their API reference checks them). Part of the default
# build where Debian's Sphinx, MyST and furo are installed; not in sanitizer
# builds, whose modules load only with the sanitizer's runtime preloaded.
# Packaged as vnmessageui-doc (component "doc", cmake/Package.cmake).
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sphinx, myst_parser, furo; print(sphinx.__version__)"
  RESULT_VARIABLE _vnui_no_sphinx OUTPUT_VARIABLE VNUI_SPHINX_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(_vnui_no_sphinx EQUAL 0 AND NOT VNUI_SANITIZE AND NOT VNUI_SANITIZE_THREAD)
  set(_vnui_docs_default ON)
else()
  set(_vnui_docs_default OFF)
endif()
option(VNUI_DOCS "Build the documentation site (needs python3-sphinx, python3-myst-parser, furo)"
  ${_vnui_docs_default})
if(NOT VNUI_DOCS)
  return()
endif()

set(VNUI_DOCS_HTML ${CMAKE_BINARY_DIR}/docs/html)
file(GLOB _vnui_doc_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.py
  ${PROJECT_SOURCE_DIR}/docs/_templates/* ${PROJECT_SOURCE_DIR}/docs/images/*)
set(_vnui_docs_stamp ${CMAKE_BINARY_DIR}/docs/html.stamp)
add_custom_command(OUTPUT ${_vnui_docs_stamp}
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${VNUI_PYTHON_OUTPUT_DIRECTORY} QT_QPA_PLATFORM=offscreen
    ${Python3_EXECUTABLE} -m sphinx -W --keep-going -q -b html -d ${CMAKE_BINARY_DIR}/docs/doctrees
    -c ${PROJECT_SOURCE_DIR}/docs ${PROJECT_SOURCE_DIR} ${VNUI_DOCS_HTML}
  COMMAND ${CMAKE_COMMAND} -E touch ${_vnui_docs_stamp}
  DEPENDS ${_vnui_doc_sources} ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CONTRIBUTING.md
    ${PROJECT_SOURCE_DIR}/vnui/pyside-vorn-bindings/VnMessageUI.pyi ${PROJECT_SOURCE_DIR}/vnui/host/vnhost.pyi
    ${PROJECT_SOURCE_DIR}/vnui/scripting/vnmessageui_logging.pyi
    ${PROJECT_SOURCE_DIR}/vnui/scripting/vnmessageui_logging.py
    ${PROJECT_SOURCE_DIR}/vnui/scripting/vnmessageui_dialogs.py
    VnMessageUI vnhost_python vnmessageui_logging_native
  COMMENT "Building the documentation site in ${VNUI_DOCS_HTML}"
  VERBATIM)
add_custom_target(docs ALL DEPENDS ${_vnui_docs_stamp})

# The Debian package vnmessageui-doc: the site in /usr/share/doc/vnmessageui-doc/html,
# with the copyright and changelog every package has and a doc-base entry. The scripts Sphinx
# gives every site (and jQuery and underscore) are Debian's own, of the
# Sphinx that built it (libjs-sphinxdoc), and normalize.css is
# node-normalize.css's (docs/debian_furo.py): linked rather than copied, as
# Debian's documentation packages do.
set(VNUI_DOCS_SPHINX_SCRIPTS _sphinx_javascript_frameworks_compat.js doctools.js jquery.js
  language_data.js searchtools.js sphinx_highlight.js underscore.js)
set(_vnui_doc_html share/doc/${VNUI_DOC_PACKAGE}/html)
set(_vnui_scripts_excluded)
set(_vnui_debian_static)
foreach(_script ${VNUI_DOCS_SPHINX_SCRIPTS})
  list(APPEND _vnui_debian_static ${_script} sphinxdoc/1.0/${_script})
endforeach()
list(APPEND _vnui_debian_static normalize.css normalize.css/normalize.css)
while(_vnui_debian_static)
  list(POP_FRONT _vnui_debian_static _script _debian)
  list(APPEND _vnui_scripts_excluded PATTERN ${_script} EXCLUDE)
  file(RELATIVE_PATH _target /${_vnui_doc_html}/_static /share/javascript/${_debian})
  string(APPEND _vnui_script_links "file(CREATE_LINK ${_target}
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_vnui_doc_html}/_static/${_script}\" SYMBOLIC)\n")
endwhile()
install(DIRECTORY ${VNUI_DOCS_HTML}/ DESTINATION ${_vnui_doc_html} COMPONENT doc EXCLUDE_FROM_ALL
  PATTERN .buildinfo EXCLUDE ${_vnui_scripts_excluded})
install(CODE "${_vnui_script_links}" COMPONENT doc EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DESTINATION share/doc/${VNUI_DOC_PACKAGE} COMPONENT doc EXCLUDE_FROM_ALL)
# Its entry in Debian's documentation index.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/doc-base DESTINATION share/doc-base
  RENAME ${VNUI_DOC_PACKAGE} COMPONENT doc EXCLUDE_FROM_ALL)
string(REGEX MATCH "^[0-9]+\\.[0-9]+" VNUI_SPHINX_SCRIPTS_VERSION "${VNUI_SPHINX_VERSION}")
