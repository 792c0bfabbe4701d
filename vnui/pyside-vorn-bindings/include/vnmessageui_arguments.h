// Converting wrapped arguments (a widget, a parent, a point, a QObject) to
// their C++ objects, for VnMessageUI and the binding modules built on it.
#pragma once

#include <sbkpython.h>

#include <basewrapper.h>
#include <sbkconverter.h>

namespace vnui {

// How an argument may be given: a wrapped object, a wrapped object or None
// (null), or anything the type converts by reference (values too).
enum class ArgumentForm { Object, ObjectOrNone, Reference };

// The conversion of `obj` to the C++ side of `type`, once it is known to
// convert and to still have its C++ object. Null when the converter refuses
// it (after `refuse()`, which sets the caller's error) or when its C++ object
// is gone (the runtime's RuntimeError).
template <typename Refuse>
PythonToCppFunc argumentConversion(PyObject* obj, SbkObjectType* type, ArgumentForm form, Refuse refuse)
{
    PythonToCppFunc toCpp = nullptr;
    if (form == ArgumentForm::Reference)
        toCpp = Shiboken::Conversions::isPythonToCppReferenceConvertible(type, obj);
    else if (obj != Py_None || form == ArgumentForm::ObjectOrNone)
        toCpp = Shiboken::Conversions::isPythonToCppPointerConvertible(type, obj);
    if (!toCpp) {
        refuse();
        return nullptr;
    }
    if (!Shiboken::Object::isValid(obj))
        return nullptr;
    return toCpp;
}

// The C++ object behind a wrapped argument (None gives null when allowed).
// False with an error pending, as argumentConversion() says.
template <typename T, typename Refuse>
bool pointerArgument(PyObject* obj, SbkObjectType* type, bool allowNone, T** out, Refuse refuse)
{
    *out = nullptr;
    PythonToCppFunc toCpp =
        argumentConversion(obj, type, allowNone ? ArgumentForm::ObjectOrNone : ArgumentForm::Object, refuse);
    if (!toCpp)
        return false;
    toCpp(obj, out);
    return !PyErr_Occurred();
}

// The same with the message binding modules' functions raise:
// "<function>(): expected <what>, got <type>".
template <typename T>
bool pointerArgument(PyObject* obj, SbkObjectType* type, bool allowNone, T** out, const char* function,
                     const char* what)
{
    return pointerArgument(obj, type, allowNone, out, [=] {
        PyErr_Format(PyExc_TypeError, "%s(): expected %s, got %s", function, what, Py_TYPE(obj)->tp_name);
    });
}

// Converts `obj` into `*out` through a value converter (a container's, say),
// appending to what it holds. False with a TypeError from `refuse()` when the
// converter's check refuses it, or with the check's or conversion's own error.
template <typename Refuse>
bool valueArgument(PyObject* obj, SbkConverter* converter, void* out, Refuse refuse)
{
    PythonToCppFunc toCpp = Shiboken::Conversions::isPythonToCppConvertible(converter, obj);
    if (PyErr_Occurred())
        return false;
    if (!toCpp) {
        refuse();
        return false;
    }
    toCpp(obj, out);
    return !PyErr_Occurred();
}

// A METH_VARARGS | METH_KEYWORDS function as a method table stores it.
inline PyCFunction withKeywords(PyCFunctionWithKeywords function)
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

} // namespace vnui
