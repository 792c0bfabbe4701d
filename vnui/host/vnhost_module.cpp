// The vnhost Python module: the host application's scripting API, a second
// binding module that reaches VnMessageUI only through the runtime's
// published tables.
#include "vnhost_common.h"

#include <VnMessageUI.h>

#include <vector>

namespace vnhost {

Tables tables;

bool bindTables()
{
    Shiboken::AutoDecRef vn(Shiboken::Module::import("VnMessageUI"));
    if (vn.isNull())
        return false;
    Shiboken::AutoDecRef core(Shiboken::Module::import("PySide2.QtCore"));
    if (core.isNull())
        return false;
    Shiboken::AutoDecRef gui(Shiboken::Module::import("PySide2.QtGui"));
    if (gui.isNull())
        return false;
    Shiboken::AutoDecRef widgets(Shiboken::Module::import("PySide2.QtWidgets"));
    if (widgets.isNull())
        return false;
    tables.vnTypes = Shiboken::Module::getTypes(vn);
    tables.vnConverters = Shiboken::Module::getTypeConverters(vn);
    tables.coreTypes = Shiboken::Module::getTypes(core);
    tables.coreConverters = Shiboken::Module::getTypeConverters(core);
    tables.guiTypes = Shiboken::Module::getTypes(gui);
    tables.widgetsTypes = Shiboken::Module::getTypes(widgets);
    return true;
}

bool widgetArg(PyObject* obj, const char* function, ::VnMessageUI** out, bool allowNone)
{
    *out = nullptr;
    if (allowNone && obj == Py_None)
        return true;
    PythonToCppFunc toCpp = obj == Py_None
        ? nullptr
        : Shiboken::Conversions::isPythonToCppPointerConvertible(messageUIType(), obj);
    if (!toCpp) {
        PyErr_Format(PyExc_TypeError, "%s(): expected a VnMessageUI.VnMessageUI%s, got %s", function,
                     allowNone ? " or None" : "", Py_TYPE(obj)->tp_name);
        return false;
    }
    if (!Shiboken::Object::isValid(obj))
        return false;
    toCpp(obj, out);
    return true;
}

PyObject* widgetToPython(::VnMessageUI* widget)
{
    return Shiboken::Conversions::pointerToPython(messageUIType(), widget);
}

} // namespace vnhost

namespace {

PyModuleDef vnhostModuleDef = {
    PyModuleDef_HEAD_INIT, "vnhost",
    "The host application's scripting API: host-made VnMessageUI widgets, the\n"
    "host's message log, and Qt containers passed through VnMessageUI's converters.",
    -1, nullptr, nullptr, nullptr, nullptr, nullptr
};

std::vector<PyMethodDef>& moduleMethods()
{
    static std::vector<PyMethodDef> methods;
    if (methods.empty()) {
        for (PyMethodDef* part : {vnhost::identityMethods, vnhost::containerMethods,
                                  vnhost::applicationMethods, vnhost::testingMethods,
                                  vnhost::probesMethods}) {
            for (PyMethodDef* m = part; m->ml_name; ++m)
                methods.push_back(*m);
        }
        methods.push_back({nullptr, nullptr, 0, nullptr});
    }
    return methods;
}

} // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vnhost()
{
    if (!vnhost::bindTables())
        return nullptr;
    vnhostModuleDef.m_methods = moduleMethods().data();
    return PyModule_Create(&vnhostModuleDef);
}
