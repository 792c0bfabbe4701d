// The widget's additions to QWidget's API: maximumEntries, setMaximumEntries,
// droppedEntries. Each checks its object and arguments as the class's own
// methods do; a member kept past its widget raises the runtime's "already
// deleted" error, and a bound method holds its object for the call.
#include "vnmessageui_additions.h"

#include "method_descriptor.h"
#include "vnmessageui_module.h"

#include <VnMessageUI.h>
#include <vnmessageui_arguments.h>

#include <climits>
#include <cmath>

namespace vnui {

namespace {

BoundArgument negativeBound(const char* function, const char* parameter, PyObject* value)
{
    PyErr_Format(PyExc_ValueError, "%s: %s must not be negative, got %R (0 keeps every entry)", function,
                 parameter, value);
    return BoundArgument::Refused;
}

BoundArgument boundOutOfRange(const char* function, const char* parameter, PyObject* value)
{
    PyErr_Format(PyExc_OverflowError, "%s: %s %R is out of range (0 to %d; 0 keeps every entry)", function,
                 parameter, value, INT_MAX);
    return BoundArgument::Refused;
}

// A wrong argument type, in the words PySide2's own methods use. The
// runtime's own report reads the signatures of the type's method table only.
void wrongArgumentType(PyObject* arg, const char* function, const char* accepted)
{
    Shiboken::AutoDecRef typeName(PyType_GetName(Py_TYPE(arg)));
    if (typeName.isNull())
        return;
    PyErr_Format(PyExc_TypeError,
                 "'%s' called with wrong argument types:\n  %s(%U)\nSupported signatures:\n  %s(%s)", function,
                 function, typeName.object(), function, accepted);
}

// Both read a value the host keeps under its own lock, with nothing called
// out: safe on any thread. The interpreter lock stays held, which keeps the
// widget from being destroyed meanwhile (its destruction marks this object
// invalid under the lock first).
PyObject* VnMessageUI_maximumEntries(PyObject* self, PyObject*)
{
    ::VnMessageUI* widget = VnMessageUI_cppSelf(self);
    return widget ? PyLong_FromLong(widget->maximumEntries()) : nullptr;
}

PyObject* VnMessageUI_droppedEntries(PyObject* self, PyObject*)
{
    ::VnMessageUI* widget = VnMessageUI_cppSelf(self);
    return widget ? PyLong_FromLongLong(widget->droppedEntries()) : nullptr;
}

PyObject* VnMessageUI_setMaximumEntries(PyObject* self, PyObject* arg)
{
    constexpr const char* name = "VnMessageUI.VnMessageUI.setMaximumEntries";
    // The thread and the object first, as for every member: from a worker,
    // or on a widget that is gone, nothing runs, the argument's own code
    // included.
    if (!requireGuiThread(name) || !VnMessageUI_cppSelf(self))
        return nullptr;
    int bound = 0;
    switch (entryBoundArgument(arg, "VnMessageUI.VnMessageUI.setMaximumEntries()", "maximum", &bound)) {
    case BoundArgument::Converted:
        break;
    case BoundArgument::WrongType:
        wrongArgumentType(arg, name, "int");
        return nullptr;
    case BoundArgument::Refused:
        return nullptr;
    }
    // Again after the conversion, which can run code of the argument's that
    // deletes the widget.
    ::VnMessageUI* widget = VnMessageUI_cppSelf(self);
    if (!widget)
        return nullptr;
    // Trimming the view lays it out, which may call overrides: they retake
    // the lock themselves.
    PyThreadState* saved = PyEval_SaveThread();
    widget->setMaximumEntries(bound);
    PyEval_RestoreThread(saved);
    if (PyErr_Occurred())
        return nullptr;
    Py_RETURN_NONE;
}

} // namespace

BoundArgument entryBoundArgument(PyObject* value, const char* function, const char* parameter, int* bound)
{
    // The messages show the plain number, never the value's own __repr__
    // (a subclass's, which could run any code).
    if (PyFloat_Check(value)) {
        const double given = PyFloat_AS_DOUBLE(value);
        const double truncated = std::trunc(given);
        Shiboken::AutoDecRef shown(PyFloat_FromDouble(given));
        if (shown.isNull())
            return BoundArgument::Refused;
        if (std::isnan(truncated)) {
            PyErr_Format(PyExc_ValueError, "%s: %s must be a number, got %R", function, parameter, shown.object());
            return BoundArgument::Refused;
        }
        if (truncated < 0)
            return negativeBound(function, parameter, shown);
        if (truncated > INT_MAX)
            return boundOutOfRange(function, parameter, shown);
        *bound = static_cast<int>(truncated);
        return BoundArgument::Converted;
    }
    if (!PyIndex_Check(value))
        return BoundArgument::WrongType;
    long long exact = 0;
    int overflow = 0;
    Shiboken::AutoDecRef number(indexNumber(value, &exact, &overflow));
    if (number.isNull())
        return BoundArgument::Refused;
    // Beyond a long long, `exact` is -1 and `overflow` gives the sign.
    if (overflow > 0 || (overflow == 0 && exact > INT_MAX))
        return boundOutOfRange(function, parameter, number);
    if (overflow < 0 || exact < 0)
        return negativeBound(function, parameter, number);
    *bound = static_cast<int>(exact);
    return BoundArgument::Converted;
}

// The docstrings are the stub's (the suite holds them equal).
PyMethodDef VnMessageUI_additions[] = {
    {"droppedEntries", VnMessageUI_droppedEntries, METH_NOARGS,
     "How many entries from other threads were dropped unseen because the queue was full. From any thread."},
    {"maximumEntries", VnMessageUI_maximumEntries, METH_NOARGS,
     "The bound on kept entries (10,000 by default; 0 keeps every entry). From any thread."},
    {"setMaximumEntries", VnMessageUI_setMaximumEntries, METH_O,
     "Keeps the newest maximum entries (0: all); negative: ValueError, beyond a C int: OverflowError. "
     "GUI thread only."},
    {nullptr, nullptr, 0, nullptr}
};

const char* const VnMessageUI_additionSignatures[] = {
    "VnMessageUI.VnMessageUI.droppedEntries(self)->int",
    "VnMessageUI.VnMessageUI.maximumEntries(self)->int",
    "VnMessageUI.VnMessageUI.setMaximumEntries(self,maximum:int)",
    nullptr
};

bool installVnMessageUIAdditions(PyTypeObject* type)
{
    for (PyMethodDef* def = VnMessageUI_additions; def->ml_name; ++def) {
        Shiboken::AutoDecRef descriptor(newMethodDescriptor(type, def));
        if (descriptor.isNull() || PyDict_SetItemString(type->tp_dict, def->ml_name, descriptor) < 0)
            return false;
    }
    PyType_Modified(type);
    return true;
}

} // namespace vnui
