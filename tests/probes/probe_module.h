// Shared state of vnprobe, the tests' probe module: the tables it fetches
// through the runtime, the conversions of its arguments, and the method
// tables of its parts.
#pragma once

#include <sbkpython.h>

#include <autodecref.h>
#include <basewrapper.h>
#include <bindingmanager.h>
#include <sbkconverter.h>

#include <pyside2_qtcore_python.h>
#include <pyside2_qtgui_python.h>
#include <pyside2_qtwidgets_python.h>

#include <vnmessageui_arguments.h>
#include <vnmessageui_tables.h>

// The probe's sources read typed entries all over.
using vnui::sbkType;

class QObject;
class QWidget;
class VnMessageUI;

namespace vnprobe {

// Bound once by PyInit_vnprobe.
extern vnui::BoundTables tables;

// The VnMessageUI* behind a Python object (None gives null when allowed).
// False with a TypeError naming `function`, or the runtime's RuntimeError
// (C++ object deleted), pending.
inline bool widgetArg(PyObject* obj, const char* function, ::VnMessageUI** out, bool allowNone = false)
{
    return vnui::pointerArgument(obj, tables.messageUIType(), allowNone, out, function,
                                 allowNone ? "a VnMessageUI.VnMessageUI or None" : "a VnMessageUI.VnMessageUI");
}

// The QObject* behind a Python QObject (or subclass); None is refused.
inline bool qobjectArg(PyObject* obj, const char* function, QObject** out)
{
    return vnui::pointerArgument(obj, sbkType(tables.core.types, SBK_QOBJECT_IDX), false, out, function, "a QObject");
}

// The QWidget* of a `parent` argument: None gives null.
inline bool parentArg(PyObject* obj, const char* function, QWidget** out)
{
    return vnui::pointerArgument(obj, sbkType(tables.widgets.types, SBK_QWIDGET_IDX), true, out, function,
                                 "a QWidget or None as parent");
}

// A VnMessageUI as Python sees it (the registered object, or a new one).
inline PyObject* widgetToPython(::VnMessageUI* widget)
{
    return Shiboken::Conversions::pointerToPython(tables.messageUIType(), widget);
}

// Method tables of the module's parts, each ended by an all-zero entry.
extern PyMethodDef widgetMethods[];
extern PyMethodDef containerMethods[];
extern PyMethodDef hostCallMethods[];
extern PyMethodDef constructionMethods[];
extern PyMethodDef lockThreadMethods[];
extern PyMethodDef eventMethods[];
extern PyMethodDef lingeringThreadMethods[];

} // namespace vnprobe
