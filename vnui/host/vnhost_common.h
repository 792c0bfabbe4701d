// Shared state of the vnhost Python module: the tables it fetches from the
// VnMessageUI and PySide2 modules through the runtime, and argument helpers.
#pragma once

#include <sbkpython.h>

#include <autodecref.h>
#include <basewrapper.h>
#include <bindingmanager.h>
#include <gilstate.h>
#include <sbkconverter.h>
#include <sbkmodule.h>

#include <pyside2_qtcore_python.h>
#include <pyside2_qtgui_python.h>
#include <pyside2_qtwidgets_python.h>

#include <vnmessageui_python.h>

class QWidget;
class VnMessageUI;

namespace vnhost {

// Tables fetched with Shiboken::Module::getTypes()/getTypeConverters().
struct Tables
{
    PyTypeObject** vnTypes = nullptr;
    SbkConverter** vnConverters = nullptr;
    PyTypeObject** coreTypes = nullptr;
    SbkConverter** coreConverters = nullptr;
    PyTypeObject** guiTypes = nullptr;
    PyTypeObject** widgetsTypes = nullptr;
};
extern Tables tables;

// Imports VnMessageUI and PySide2's modules and fills `tables`; false with
// the import's error pending on failure.
bool bindTables();

inline SbkObjectType* sbkType(PyTypeObject** table, int index)
{
    return reinterpret_cast<SbkObjectType*>(table[index]);
}
inline SbkObjectType* messageUIType()
{
    return sbkType(tables.vnTypes, SBK_VNMESSAGEUI_IDX);
}

// The VnMessageUI* behind a Python object. Null with a TypeError (wrong
// type) or the runtime's RuntimeError (C++ object deleted) pending on
// failure; when allowNone, None gives null and no error.
bool widgetArg(PyObject* obj, const char* function, ::VnMessageUI** out, bool allowNone = false);

// The QWidget* of a `parent` argument: None gives null. False with a
// TypeError naming `function` (not a QWidget) or the runtime's RuntimeError
// (C++ object deleted) pending.
bool parentArg(PyObject* obj, const char* function, QWidget** out);

// A METH_VARARGS | METH_KEYWORDS function as a method table stores it.
inline PyCFunction withKeywords(PyCFunctionWithKeywords function)
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// False with a RuntimeError naming `function` when no QApplication exists
// (Qt would abort the process for a widget made without one).
bool requireApplication(const char* function);

// A host-made VnMessageUI (its dynamic type is the host class) as Python sees it.
PyObject* widgetToPython(::VnMessageUI* widget);

// A C++ container as Python sees it, through VnMessageUI's published converter
// in slot `index` (SBK_VNMESSAGEUI_..._IDX).
template <typename Container>
PyObject* containerToPython(int index, const Container& value)
{
    return Shiboken::Conversions::copyToPython(tables.vnConverters[index], &value);
}

// A Python object converted to a C++ container through the published
// converter in slot `index`, appended to `out`. False with a TypeError
// naming `function` and `expected` when the converter refuses the object,
// or with the conversion's own error pending.
template <typename Container>
bool containerFromPython(int index, PyObject* obj, Container* out, const char* function,
                         const char* expected)
{
    PythonToCppFunc toCpp = Shiboken::Conversions::isPythonToCppConvertible(tables.vnConverters[index], obj);
    if (!toCpp) {
        PyErr_Format(PyExc_TypeError, "%s(): expected %s, got %s", function, expected,
                     Py_TYPE(obj)->tp_name);
        return false;
    }
    toCpp(obj, out);
    return !PyErr_Occurred();
}

// Method tables of the module's parts, each ended by an all-zero entry.
extern PyMethodDef identityMethods[];
extern PyMethodDef containerMethods[];
extern PyMethodDef applicationMethods[];
extern PyMethodDef testingMethods[];
extern PyMethodDef probesMethods[];

} // namespace vnhost

extern "C" PyObject* PyInit_vnhost();
