// For C++ tests that link the module's sources: initializes the interpreter
// and this copy of the module once, registered as VnMessageUI so that Python
// code importing it gets this copy, whose tables the linked sources read.
#pragma once

#include <sbkpython.h>

extern "C" PyObject* PyInit_VnMessageUI();

namespace vnui {

inline bool linkedModuleReady()
{
    static const bool ready = [] {
        Py_Initialize();
        PyObject* module = PyInit_VnMessageUI();
        if (!module) {
            PyErr_Print();
            return false;
        }
        PyDict_SetItemString(PyImport_GetModuleDict(), "VnMessageUI", module);
        return true;
    }();
    return ready;
}

} // namespace vnui
