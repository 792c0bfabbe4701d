// Shared tables and entry points of the VnMessageUI module; every source of
// the module includes this header.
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

#include "vnmessageui_tables.h"

class VnMessageUI;

// Borrowed tables of PySide2's modules, set once by module initialization and
// only read afterwards. Entries are read by PySide2's index names.
extern PyTypeObject** QtCoreTypes;
extern SbkConverter** QtCoreTypeConverters;
extern PyTypeObject** QtGuiTypes;
extern SbkConverter** QtGuiTypeConverters;
extern PyTypeObject** QtWidgetsTypes;
extern SbkConverter** QtWidgetsTypeConverters;

// The module's own tables, published with the runtime: one type, four
// container converters (slots: vnmessageui_python.h).
extern PyTypeObject** VnMessageUITypes;
extern SbkConverter** VnMessageUITypeConverters;

inline SbkObjectType* VnMessageUIType()
{
    return sbkType(VnMessageUITypes, SBK_VNMESSAGEUI_IDX);
}

// Class registration (introduces the type, its converter and identity hooks).
void initVnMessageUIClass(PyObject* module);

// Installs the widget's field-release handler: the Python objects the
// binding holds for host-made field objects go when a field lets go of them.
void initFieldWatch();

// Methods, attributes and the init slot of the class.
extern PyMethodDef VnMessageUI_methods[];
extern PyGetSetDef VnMessageUI_getsets[];
int VnMessageUI_Init(PyObject* self, PyObject* args, PyObject* kwds);

// Object identity: the class's pointer converter, deleter and base hooks.
PyObject* VnMessageUI_pointerToPython(const void* cppIn);
PythonToCppFunc VnMessageUI_isPythonToCppPointerConvertible(PyObject* pyIn);
void VnMessageUI_pythonToCppPointer(PyObject* pyIn, void* cppOut);
void VnMessageUI_deleteCppObject(void* cppSelf);
int* VnMessageUI_miOffsets(const void* cppSelf);
void* VnMessageUI_specialCast(void* cppSelf, SbkObjectType* target);
void* VnMessageUI_typeDiscovery(void* cppSelf, SbkObjectType* type);

// PySide2's conversion of a Python value to QVariant follows nested lists and
// dict values on the C stack without a limit, so a list or dict that contains
// itself, or nesting deeper than the interpreter's recursion limit (at most
// 10000), would overflow the stack. Anything reaching that conversion is
// walked first: false, with ValueError (it contains itself) or RecursionError
// (too deep) set, when it is such a value.
bool variantNestingAllowed(PyObject* value);

// Creates the four container converters, registers them under their
// container names and publishes them in VnMessageUITypeConverters.
void initContainerConverters();
