// The vnhost Python module: the host application's scripting API, a second
// binding module that reaches VnMessageUI only through the runtime's
// published tables.
#include "vnhost_module.h"

#include "host_state.h"
#include "python_console.h"

namespace vnhost {

vnui::BoundTables tables;

// Runs Python source in a fresh namespace; the object it binds to `name`
// (a new reference), or null with the error pending.
PyObject* definedBy(const char* source, const char* name)
{
    Shiboken::AutoDecRef globals(PyDict_New());
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    Shiboken::AutoDecRef done(PyRun_String(source, Py_file_input, globals, globals));
    if (done.isNull())
        return nullptr;
    PyObject* object = PyDict_GetItemString(globals, name);
    Py_XINCREF(object);
    return object;
}

} // namespace vnhost

namespace {

PyModuleDef vnhostModuleDef = {
    PyModuleDef_HEAD_INIT, "vnhost",
    "The host application's scripting API: its message log (a host-made VnMessageUI),\n"
    "its settings, menu actions and values passed through VnMessageUI's Qt container\n"
    "converters, its main window, and quit().",
    -1, vnhost::applicationMethods, nullptr, nullptr, nullptr, nullptr
};

} // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vnhost()
{
    if (!vnhost::tables.bind())
        return nullptr;
    // Lines typed into the window's console run in this interpreter, the
    // host's own or the one that imported the module.
    HostState::instance().setConsoleHandler(vnhost::enterConsoleLine);
    return PyModule_Create(&vnhostModuleDef);
}
