// Converting wrapped arguments (a widget, a parent, a point, a QObject) to
// their C++ objects, for VnMessageUI and the binding modules built on it.
#pragma once

#include <sbkpython.h>

#include <autodecref.h>
#include <basewrapper.h>
#include <sbkconverter.h>

#include <climits>
#include <cstdio>
#include <string>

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

// Where an argument is, for the functions of the helpers and vnhost: a
// parameter of `function`, or the item `index` of the sequence given there.
struct ArgumentPlace
{
    const char* function; // "log"
    const char* name;     // "level"
    Py_ssize_t index = -1;

    ArgumentPlace item(Py_ssize_t i) const { return {function, name, i}; }
};

// The one wording of a refused argument, raised as `error` (TypeError,
// ValueError or OverflowError): "<function>(): <name> must be <what>, not
// <shown>", or "<name>[<index>]" for an item of a sequence. `shown` is a str:
// the type's name, or the plain value converted.
inline void refuseArgument(PyObject* error, const ArgumentPlace& place, const char* what, PyObject* shown)
{
    if (place.index < 0)
        PyErr_Format(error, "%s(): %s must be %s, not %U", place.function, place.name, what, shown);
    else
        PyErr_Format(error, "%s(): %s[%zd] must be %s, not %U", place.function, place.name, place.index, what,
                     shown);
}

// A TypeError naming the type that was given where `what` is needed.
inline void refuseArgumentType(const ArgumentPlace& place, const char* what, PyObject* given)
{
    Shiboken::AutoDecRef typeName(PyUnicode_FromString(Py_TYPE(given)->tp_name));
    if (!typeName.isNull())
        refuseArgument(PyExc_TypeError, place, what, typeName);
}

// The int that `value` (which has __index__) stands for, as a new
// reference: `*exact` is its value where it fits a long long, `*overflow`
// its sign where it does not (as PyLong_AsLongLongAndOverflow gives them).
// Null with the error of __index__ pending.
inline PyObject* indexNumber(PyObject* value, long long* exact, int* overflow)
{
    Shiboken::AutoDecRef number(PyNumber_Index(value));
    if (number.isNull())
        return nullptr; // __index__ raised, or gave no int
    *overflow = 0;
    *exact = PyLong_AsLongLongAndOverflow(number, overflow);
    if (*exact == -1 && PyErr_Occurred())
        return nullptr;
    return number.release();
}

// An integer argument in min..max: anything with __index__ (bool too), as
// Python's own int parameters take. TypeError for another type, ValueError
// for a number outside the range that a C int holds, OverflowError beyond a
// C int. The message shows the converted number, never the object's own
// repr (a subclass's, which could run any code).
inline bool intArgument(PyObject* value, const ArgumentPlace& place, int min, int max, int* out)
{
    if (!PyIndex_Check(value)) {
        refuseArgumentType(place, "an int", value);
        return false;
    }
    long long exact = 0;
    int overflow = 0;
    Shiboken::AutoDecRef number(indexNumber(value, &exact, &overflow));
    if (number.isNull())
        return false;
    if (overflow == 0 && exact >= min && exact <= max) {
        *out = static_cast<int>(exact);
        return true;
    }
    Shiboken::AutoDecRef shown(PyLong_Type.tp_repr(number));
    if (shown.isNull())
        return false;
    char range[48];
    std::snprintf(range, sizeof range, "in %d..%d", min, max);
    const bool fitsInt = overflow == 0 && exact >= INT_MIN && exact <= INT_MAX;
    refuseArgument(fitsInt ? PyExc_ValueError : PyExc_OverflowError, place, range, shown);
    return false;
}

// A str argument as UTF-8 text, for entries of a log: nothing in it is
// refused, since logging must not fail on odd text. A lone surrogate (a code
// point UTF-8 cannot hold) is written as its escape, "\udc80", so that it
// shows; NUL is kept, or written "\x00" with `escapeNul` (for text that
// goes on as a C string). TypeError for anything but a str.
inline bool textArgument(PyObject* value, const ArgumentPlace& place, std::string* out, bool escapeNul = false)
{
    if (!PyUnicode_Check(value)) {
        refuseArgumentType(place, "a str", value);
        return false;
    }
    // Python's own UTF-8 form where there is one (no copy for ASCII text,
    // cached otherwise); an encoding with escapes only for text that has none.
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(value, &size);
    Shiboken::AutoDecRef escaped(static_cast<PyObject*>(nullptr));
    if (!bytes) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError))
            return false;
        PyErr_Clear();
        escaped.reset(PyUnicode_AsEncodedString(value, "utf-8", "backslashreplace"));
        if (escaped.isNull())
            return false;
        bytes = PyBytes_AS_STRING(escaped.object());
        size = PyBytes_GET_SIZE(escaped.object());
    }
    out->assign(bytes, size_t(size));
    if (escapeNul) {
        for (size_t at = out->find('\0'); at != std::string::npos; at = out->find('\0', at + 4))
            out->replace(at, 1, "\\x00");
    }
    return true;
}

// The C++ object behind an argument at `place` that must be a wrapped
// `what` ("a QAction"; None refused): TypeError in the one wording above,
// RuntimeError when its C++ object is gone.
template <typename T>
bool objectArgument(PyObject* obj, SbkObjectType* type, T** out, const ArgumentPlace& place, const char* what)
{
    return pointerArgument(obj, type, false, out, [&] { refuseArgumentType(place, what, obj); });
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

// The pending exception, taken (cleared) and normalized, its three parts
// held until it goes: for code that reads an error to raise another one in
// its place, or none. Parts may be null (no error was pending).
struct FetchedError
{
    FetchedError()
    {
        PyObject* fetchedType = nullptr;
        PyObject* fetchedValue = nullptr;
        PyObject* fetchedTraceback = nullptr;
        PyErr_Fetch(&fetchedType, &fetchedValue, &fetchedTraceback);
        PyErr_NormalizeException(&fetchedType, &fetchedValue, &fetchedTraceback);
        type.reset(fetchedType);
        value.reset(fetchedValue);
        traceback.reset(fetchedTraceback);
    }

    Shiboken::AutoDecRef type{static_cast<PyObject*>(nullptr)};
    Shiboken::AutoDecRef value{static_cast<PyObject*>(nullptr)};
    Shiboken::AutoDecRef traceback{static_cast<PyObject*>(nullptr)};
};

// A METH_VARARGS | METH_KEYWORDS function as a method table stores it.
inline PyCFunction withKeywords(PyCFunctionWithKeywords function)
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

} // namespace vnui
