// Methods and attributes of VnMessageUI: clearLog, saveLog, customMenu,
// _theLog, _theClearAction.
#include "vnmessageui_module.h"

#include <VnMessageUI.h>

namespace {

PyObject* notYetBound(PyObject*, PyObject* = nullptr)
{
    PyErr_SetString(PyExc_NotImplementedError, "VnMessageUI: this member is not bound yet");
    return nullptr;
}

PyObject* VnMessageUI_clearLog(PyObject* self, PyObject*) { return notYetBound(self); }
PyObject* VnMessageUI_saveLog(PyObject* self, PyObject*) { return notYetBound(self); }
PyObject* VnMessageUI_customMenu(PyObject* self, PyObject* arg) { return notYetBound(self, arg); }
PyObject* VnMessageUI_get_theLog(PyObject* self, void*) { return notYetBound(self); }
PyObject* VnMessageUI_get_theClearAction(PyObject* self, void*) { return notYetBound(self); }
int VnMessageUI_set_theLog(PyObject* self, PyObject*, void*) { notYetBound(self); return -1; }
int VnMessageUI_set_theClearAction(PyObject* self, PyObject*, void*) { notYetBound(self); return -1; }

} // namespace

PyMethodDef VnMessageUI_methods[] = {
    {"clearLog", reinterpret_cast<PyCFunction>(VnMessageUI_clearLog), METH_NOARGS, nullptr},
    {"customMenu", reinterpret_cast<PyCFunction>(VnMessageUI_customMenu), METH_O, nullptr},
    {"saveLog", reinterpret_cast<PyCFunction>(VnMessageUI_saveLog), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}
};

PyGetSetDef VnMessageUI_getsets[] = {
    {const_cast<char*>("_theLog"), VnMessageUI_get_theLog, VnMessageUI_set_theLog, nullptr, nullptr},
    {const_cast<char*>("_theClearAction"), VnMessageUI_get_theClearAction,
     VnMessageUI_set_theClearAction, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}
};
