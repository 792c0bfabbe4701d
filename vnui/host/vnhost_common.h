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

// A host-made VnMessageUI (its dynamic type is the host class) as Python sees it.
PyObject* widgetToPython(::VnMessageUI* widget);

// Method tables of the module's parts, each ended by an all-zero entry.
extern PyMethodDef identityMethods[];
extern PyMethodDef containerMethods[];
extern PyMethodDef applicationMethods[];
extern PyMethodDef testingMethods[];
extern PyMethodDef probesMethods[];

} // namespace vnhost

extern "C" PyObject* PyInit_vnhost();
