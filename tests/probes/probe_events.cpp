// vnprobe functions for the lifetime of event objects: events made in C++
// and delivered to a widget, and the runtime's own functions that give a Python
// object a parent, kept references or ownership (which PySide2 reaches only
// through particular methods).
#include "probe_module.h"

#include <VnMessageUI.h>

#include <QtCore/QEvent>

namespace {

bool wrapperArg(PyObject* obj, const char* function)
{
    if (Shiboken::Object::checkType(obj))
        return true;
    PyErr_Format(PyExc_TypeError, "%s(): expected a wrapped object, got %s", function, Py_TYPE(obj)->tp_name);
    return false;
}

PyObject* send_event(PyObject*, PyObject* args)
{
    PyObject* pyWidget = nullptr;
    int pythonDeletes = 0;
    if (!PyArg_ParseTuple(args, "O|p:send_event", &pyWidget, &pythonDeletes))
        return nullptr;
    ::VnMessageUI* widget = nullptr;
    if (!vnprobe::widgetArg(pyWidget, "send_event", &widget))
        return nullptr;
    auto* event = new QEvent(QEvent::Type(QEvent::User + 11));
    const auto address = reinterpret_cast<unsigned long long>(event);
    // Its event(), as Qt's delivery calls it, without the application's
    // notify(): any thread may deliver it this way.
    static_cast<QObject*>(widget)->event(event);
    if (!pythonDeletes)
        delete event;
    return PyLong_FromUnsignedLongLong(address);
}

PyObject* take_ownership(PyObject*, PyObject* obj)
{
    if (!wrapperArg(obj, "take_ownership"))
        return nullptr;
    Shiboken::Object::getOwnership(reinterpret_cast<SbkObject*>(obj));
    Py_RETURN_NONE;
}

// Parses (first, second) for `function`; the first must be a wrapped object,
// the second too when `secondWrapped`.
bool pairArgs(PyObject* args, const char* function, bool secondWrapped, PyObject** first, PyObject** second)
{
    return PyArg_UnpackTuple(args, function, 2, 2, first, second) && wrapperArg(*first, function)
        && (!secondWrapped || wrapperArg(*second, function));
}

PyObject* set_parent(PyObject*, PyObject* args)
{
    PyObject* parent = nullptr;
    PyObject* child = nullptr;
    if (!pairArgs(args, "set_parent", true, &parent, &child))
        return nullptr;
    Shiboken::Object::setParent(parent, child);
    Py_RETURN_NONE;
}

PyObject* keep_reference(PyObject*, PyObject* args)
{
    PyObject* obj = nullptr;
    PyObject* referred = nullptr;
    if (!pairArgs(args, "keep_reference", false, &obj, &referred))
        return nullptr;
    Shiboken::Object::keepReference(reinterpret_cast<SbkObject*>(obj), "vnprobe", referred);
    Py_RETURN_NONE;
}

} // namespace

namespace vnprobe {

PyMethodDef eventMethods[] = {
    {"send_event", send_event, METH_VARARGS,
     "send_event(widget, python_deletes=False) -> int\n\nDelivers a QEvent of type User + 11, made in C++ on the heap, "
     "to the widget's event() (from any thread) and returns its address. The probe deletes it afterwards unless python_deletes (the handler "
     "must then give Python its ownership)."},
    {"take_ownership", take_ownership, METH_O,
     "take_ownership(obj)\n\nShiboken::Object::getOwnership: Python owns the C++ object from now on."},
    {"set_parent", set_parent, METH_VARARGS, "set_parent(parent, child)\n\nShiboken::Object::setParent."},
    {"keep_reference", keep_reference, METH_VARARGS,
     "keep_reference(obj, referred)\n\nShiboken::Object::keepReference(obj, 'vnprobe', referred)."},
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnprobe
