// The tables every source of the VnMessageUI module reads: PySide2's,
// borrowed, and the module's own, published (filled by module.cpp).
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

// The module's sources read typed entries all over.
using vnui::sbkType;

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

// The VnMessageUI behind a Python object of the class, or null with the
// runtime's error pending when its C++ object is gone or was never made.
inline ::VnMessageUI* VnMessageUI_cppSelf(PyObject* self)
{
    if (!Shiboken::Object::isValid(self))
        return nullptr;
    return reinterpret_cast<::VnMessageUI*>(Shiboken::Conversions::cppPointer(
        reinterpret_cast<PyTypeObject*>(VnMessageUIType()), reinterpret_cast<SbkObject*>(self)));
}
