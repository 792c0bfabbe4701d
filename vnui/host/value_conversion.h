// Python values as the host keeps them, in its settings and its scratch list
// of values: str, int, float, bool, bytes, None, lists and str-keyed dicts
// cross exactly, where PySide2's QVariant conversion would cut a str at NUL,
// replace a lone surrogate, and refuse (with stray warnings) an int beyond
// 64 bits.
#pragma once

#include <sbkpython.h>

#include <QtCore/QString>
#include <QtCore/QVariant>

namespace vnhost {

enum class ValueKind
{
    // A setting: bytes become a QByteArray, an int beyond 64 bits a
    // SettingsInteger, an object of a Qt value type the settings codec holds
    // crosses by PySide2's conversion, and any other value is refused with a
    // TypeError naming where it is.
    Setting,
    // A scratch value: other values cross by PySide2's QVariant conversion
    // (Qt value types; any other object, bytes and ints beyond 64 bits
    // travel as the Python object itself).
    Scratch,
};

// Converts `value`, named `where` in messages ("settings['size']"). False
// with a Python error set: a TypeError "<function>(): <where>… cannot be
// stored: …" for a refused setting, a ValueError for a list or dict that
// contains itself, a RecursionError for nesting beyond the interpreter's
// recursion limit, or the error of PySide2's conversion.
bool valueFromPython(PyObject* value, QVariant* out, ValueKind kind, const char* function, const QString& where);

// The Python value of a converted one (a QByteArray of a setting as bytes);
// null with a Python error set.
PyObject* valueToPython(const QVariant& value, ValueKind kind);

// Whether a QString keeps `str` apart from every other str: not when it
// holds a high and a low surrogate side by side as code points of their own
// (UTF-16 has only the character they encode).
bool utf16Tells(PyObject* str);

// A str as a QString, exactly (NUL and lone surrogates kept); and back.
bool stringFromPython(PyObject* str, QString* out);
PyObject* stringToPython(const QString& text);

} // namespace vnhost
