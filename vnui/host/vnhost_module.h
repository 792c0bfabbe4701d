// The vnhost Python module, shared by its sources, the host program and the
// host's Python runtime: the tables it fetches from the VnMessageUI and
// PySide2 modules through the runtime, the conversions of its arguments and
// results, and its entry point.
#pragma once

#include <sbkpython.h>

#include <autodecref.h>
#include <gilstate.h>
#include <sbkconverter.h>

#include <pyside2_qtcore_python.h>
#include <pyside2_qtgui_python.h>
#include <pyside2_qtwidgets_python.h>

#include <vnmessageui_arguments.h>
#include <vnmessageui_tables.h>

// The module's sources read typed entries all over.
using vnui::sbkType;

class VnMessageUI;

namespace vnhost {

// Bound once by PyInit_vnhost.
extern vnui::BoundTables tables;

// A host-made VnMessageUI (its dynamic type is the host class) as Python sees it.
inline PyObject* widgetToPython(::VnMessageUI* widget)
{
    return Shiboken::Conversions::pointerToPython(tables.messageUIType(), widget);
}

// A C++ container as Python sees it, through VnMessageUI's published converter
// in slot `index` (SBK_VNMESSAGEUI_..._IDX).
template <typename Container>
PyObject* containerToPython(int index, const Container& value)
{
    return Shiboken::Conversions::copyToPython(tables.vn.converters[index], &value);
}

// A Python object converted to a C++ container through the published
// converter in slot `index`, appended to `out`. False with a TypeError
// naming the argument's place and `expected` when the converter refuses the
// object, or with the conversion's own error pending.
template <typename Container>
bool containerFromPython(int index, PyObject* obj, Container* out, const vnui::ArgumentPlace& place,
                         const char* expected)
{
    return vnui::valueArgument(obj, tables.vn.converters[index], out,
                               [&] { vnui::refuseArgumentType(place, expected, obj); });
}

// Runs Python source in a fresh namespace; the object it binds to `name`
// (a new reference), or null with the error pending.
PyObject* definedBy(const char* source, const char* name);

// The module's functions, ended by an all-zero entry.
extern PyMethodDef applicationMethods[];

} // namespace vnhost

extern "C" PyObject* PyInit_vnhost();
