// The vnhost Python module: the host application's scripting API, a second
// binding module that reaches VnMessageUI only through the runtime's
// published tables.
#include "vnhost_common.h"

#include <VnMessageUI.h>

#include <QtWidgets/QApplication>

#include <vector>

namespace vnhost {

Tables tables;

bool bindTables()
{
    struct Source
    {
        const char* module;
        PyTypeObject*** types;
        SbkConverter*** converters;
    };
    SbkConverter** unusedConverters = nullptr;
    const Source sources[] = {
        {"VnMessageUI", &tables.vnTypes, &tables.vnConverters},
        {"PySide2.QtCore", &tables.coreTypes, &tables.coreConverters},
        {"PySide2.QtGui", &tables.guiTypes, &unusedConverters},
        {"PySide2.QtWidgets", &tables.widgetsTypes, &unusedConverters},
    };
    for (const Source& source : sources) {
        Shiboken::AutoDecRef module(Shiboken::Module::import(source.module));
        if (module.isNull())
            return false;
        *source.types = Shiboken::Module::getTypes(module);
        *source.converters = Shiboken::Module::getTypeConverters(module);
    }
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

bool parentArg(PyObject* obj, const char* function, QWidget** out)
{
    *out = nullptr;
    if (obj == Py_None)
        return true;
    auto* widgetType = sbkType(tables.widgetsTypes, SBK_QWIDGET_IDX);
    PythonToCppFunc toCpp = Shiboken::Conversions::isPythonToCppPointerConvertible(widgetType, obj);
    if (!toCpp) {
        PyErr_Format(PyExc_TypeError, "%s(): parent must be a QWidget or None, not %s", function,
                     Py_TYPE(obj)->tp_name);
        return false;
    }
    if (!Shiboken::Object::isValid(obj))
        return false;
    toCpp(obj, out);
    return true;
}

bool requireApplication(const char* function)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return true;
    PyErr_Format(PyExc_RuntimeError, "%s(): a QApplication must exist first", function);
    return false;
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
