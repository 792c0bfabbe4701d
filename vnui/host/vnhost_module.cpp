// The vnhost Python module: the host application's scripting API, a second
// binding module that reaches VnMessageUI only through the runtime's
// published tables.
#include "vnhost_common.h"

namespace vnhost {

vnui::BoundTables tables;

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
    return PyModule_Create(&vnhostModuleDef);
}
