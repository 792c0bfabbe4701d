#include "value_conversion.h"

#include "settings_codec.h"
#include "vnhost_module.h"

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

#include <signalmanager.h>

#include <vector>

namespace vnhost {

// Each QChar is two bytes, so the byte count is halved: U+1F600 encodes to 4 bytes and gives a
// QString of size 2. On false the codec's exception stays pending and `out` is untouched.
bool stringFromPython(PyObject* str, QString* out)
{
    // UTF-16 with surrogatepass is QString's own form, lone surrogates too.
    Shiboken::AutoDecRef units(PyUnicode_AsEncodedString(str, "utf-16-le", "surrogatepass"));
    if (units.isNull())
        return false;
    *out = QString(reinterpret_cast<const QChar*>(PyBytes_AS_STRING(units.object())),
                   int(PyBytes_GET_SIZE(units.object()) / 2));
    return true;
}

PyObject* stringToPython(const QString& text)
{
    // With -1 the decoder takes the units as little-endian and keeps a leading U+FEFF as a
    // character; with 0 it would swallow it as a byte order mark.
    int littleEndian = -1;
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.utf16()), Py_ssize_t(text.size()) * 2,
                                 "surrogatepass", &littleEndian);
}

bool utf16Tells(PyObject* str)
{
    const Py_ssize_t length = PyUnicode_GET_LENGTH(str);
    // One-byte strings hold code points up to 0xFF only, so they cannot contain a surrogate.
    if (PyUnicode_KIND(str) == PyUnicode_1BYTE_KIND)
        return true;
    const int kind = PyUnicode_KIND(str);
    const void* data = PyUnicode_DATA(str);
    for (Py_ssize_t i = 0; i + 1 < length; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            const Py_UCS4 next = PyUnicode_READ(kind, data, i + 1);
            if (next >= 0xDC00 && next <= 0xDFFF)
                return false;
        }
    }
    return true;
}

namespace {

SbkConverter* pysideVariant()
{
    return tables.core.converters[SBK_QVARIANT_IDX];
}

class FromPython
{
public:
    FromPython(ValueKind kind, const char* function, const QString& where)
        : m_kind(kind), m_function(function), m_where(where)
    {
    }

    bool convert(PyObject* value, QVariant* out)
    {
        // The order of the tests matters: bool is a subclass of int in Python, so testing for int
        // first would turn True into 1.
        if (value == Py_None) {
            *out = QVariant();
        } else if (PyBool_Check(value)) {
            *out = value == Py_True;
        } else if (PyLong_Check(value)) {
            return integer(value, out);
        } else if (PyFloat_Check(value)) {
            *out = PyFloat_AS_DOUBLE(value);
        } else if (PyUnicode_Check(value) && !utf16Tells(value)) {
            if (m_kind == ValueKind::Scratch)
                return wrapped(value, out);
            return refuse("a str with a surrogate pair of its own, which UTF-16 text cannot tell from "
                          "the character the pair encodes");
        } else if (PyUnicode_Check(value)) {
            QString text;
            if (!stringFromPython(value, &text))
                return false;
            *out = text;
        } else if (PyBytes_Check(value) && m_kind == ValueKind::Setting) {
            *out = QByteArray(PyBytes_AS_STRING(value), int(PyBytes_GET_SIZE(value)));
        } else if (PyList_Check(value)) {
            return list(value, out);
        } else if (PyDict_Check(value) && (m_kind == ValueKind::Setting || allKeysAreStrings(value))) {
            // A setting's dict comes here even with unsuitable keys, so that the error can name
            // the key; a scratch dict only when its keys all fit a QVariantMap.
            return dict(value, out);
        } else {
            // Scratch bytes and scratch dicts with unsuitable keys end up here too, as does a
            // tuple of either kind.
            return other(value, out);
        }
        return true;
    }

private:
    bool integer(PyObject* value, QVariant* out)
    {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (!overflow) {
            *out = qlonglong(n);
            return true;
        }
        if (overflow > 0) {
            const unsigned long long u = PyLong_AsUnsignedLongLong(value);
            if (!PyErr_Occurred()) {
                *out = qulonglong(u);
                return true;
            }
            PyErr_Clear();
        }
        if (m_kind == ValueKind::Scratch)
            return wrapped(value, out);
        // Decimal digits, without calling a subclass's __str__.
        Shiboken::AutoDecRef digits(PyNumber_ToBase(value, 10));
        if (digits.isNull()) {
            if (!PyErr_ExceptionMatches(PyExc_ValueError))
                return false;
            vnui::FetchedError error;
            Shiboken::AutoDecRef reason(PyObject_Str(error.value));
            return refuse("an int too large for its digits to be written (%s)",
                          reason.isNull() ? "?" : PyUnicode_AsUTF8(reason));
        }
        QString text;
        if (!stringFromPython(digits, &text))
            return false;
        *out = QVariant::fromValue(SettingsInteger{text});
        return true;
    }

    // Enters a list or dict: false with the error of a container that
    // contains itself or of nesting beyond the recursion limit.
    bool enter(PyObject* container)
    {
        // Compares identity, and only with the containers still open: [a, a] converts a twice,
        // while a list appended to itself is refused.
        for (PyObject* outer : m_containers) {
            if (outer == container) {
                PyErr_Format(PyExc_ValueError, "cannot convert a %s that contains itself to QVariant",
                             Py_TYPE(container)->tp_name);
                return false;
            }
        }
        if (Py_EnterRecursiveCall(" while converting a nested value to QVariant"))
            return false;
        // Reached only when both checks passed, so a failed enter() must not be followed by
        // leave(). The pointer is borrowed: the caller keeps the container alive while it is open.
        m_containers.push_back(container);
        return true;
    }

    void leave()
    {
        m_containers.pop_back();
        Py_LeaveRecursiveCall();
    }

    bool list(PyObject* value, QVariant* out)
    {
        if (!enter(value))
            return false;
        QVariantList items;
        bool ok = true;
        // The item is held while it converts: converting runs no code of the
        // list's, but a scratch value's PySide2 conversion may run Python.
        for (Py_ssize_t index = 0; ok && index < PyList_GET_SIZE(value); ++index) {
            Shiboken::AutoDecRef item(Py_NewRef(PyList_GET_ITEM(value, index)));
            m_path.append(QStringLiteral("[%1]").arg(index));
            // The slot is added first and filled in place; on failure the whole local list is
            // dropped and `out` keeps its value.
            items.append(QVariant());
            ok = convert(item, &items.last());
            m_path.removeLast();
        }
        // Runs after a failed item too, or the interpreter's recursion count would stay raised.
        leave();
        if (ok)
            *out = items;
        return ok;
    }

    static bool allKeysAreStrings(PyObject* dict)
    {
        Py_ssize_t position = 0;
        PyObject* key;
        PyObject* item;
        while (PyDict_Next(dict, &position, &key, &item)) {
            if (!PyUnicode_Check(key) || !utf16Tells(key))
                return false;
        }
        return true;
    }

    bool dict(PyObject* value, QVariant* out)
    {
        if (!enter(value))
            return false;
        // A snapshot of the pairs, each held: nothing converted meanwhile can
        // free a key or value under us.
        Shiboken::AutoDecRef pairs(PyDict_Items(value));
        QVariantMap map;
        bool ok = !pairs.isNull();
        for (Py_ssize_t index = 0; ok && index < PyList_GET_SIZE(pairs.object()); ++index) {
            PyObject* pair = PyList_GET_ITEM(pairs.object(), index);
            PyObject* key = PyTuple_GET_ITEM(pair, 0);
            Shiboken::AutoDecRef keyText(PyObject_Repr(key));
            m_path.append(QStringLiteral("[%1]").arg(keyText.isNull() ? QStringLiteral("?")
                                                                       : QString::fromUtf8(PyUnicode_AsUTF8(keyText))));
            // A failed repr() only costs the message its key text. Its error must not linger,
            // because other() takes any pending exception as a failed conversion.
            PyErr_Clear();
            QString name;
            if (!PyUnicode_Check(key)) {
                ok = refuse("a dict key of type %s (dict keys are str)", Py_TYPE(key)->tp_name);
            } else if (!utf16Tells(key)) {
                ok = refuse("a dict key with a surrogate pair of its own, which UTF-16 text cannot tell "
                            "from the character the pair encodes");
            } else if (stringFromPython(key, &name)) {
                ok = convert(PyTuple_GET_ITEM(pair, 1), &map[name]);
            } else {
                ok = false;
            }
            m_path.removeLast();
        }
        leave();
        if (ok)
            *out = map;
        return ok;
    }

    bool other(PyObject* value, QVariant* out)
    {
        if (m_kind == ValueKind::Setting) {
            QVariant qtValue;
            if (!qtValueOf(value, &qtValue))
                return false;
            if (settingscodec::holdsQtValue(qtValue.userType())) {
                *out = qtValue;
                return true;
            }
            return refuse("a value of type %s (settings hold %s)", Py_TYPE(value)->tp_name,
                          settingscodec::valueTypes().toUtf8().constData());
        }
        // A dict here has a key no QVariantMap keeps: it is the object itself,
        // as PySide2 makes a dict with other keys than str.
        const PythonToCppFunc conversion = PyDict_Check(value)
            ? nullptr
            : Shiboken::Conversions::isPythonToCppConvertible(pysideVariant(), value);
        if (!conversion)
            return wrapped(value, out);
        conversion(value, out);
        return !PyErr_Occurred();
    }

    // A Qt value type's object (a wrapper PySide2 made) as PySide2 converts
    // it; none for any other object. False with the conversion's error set.
    static bool qtValueOf(PyObject* value, QVariant* out)
    {
        if (!Shiboken::Object::checkType(value))
            return true;
        const PythonToCppFunc conversion = Shiboken::Conversions::isPythonToCppConvertible(pysideVariant(), value);
        if (conversion)
            conversion(value, out);
        return !PyErr_Occurred();
    }

    // The Python object itself, as PySide2 carries what Qt has no type for.
    static bool wrapped(PyObject* value, QVariant* out)
    {
        *out = QVariant::fromValue(PySide::PyObjectWrapper(value));
        return true;
    }

    // Raises the TypeError with function, place and reason, and returns false so that callers can
    // return its result directly. `reason` is a PyUnicode_FromFormat format for `args`.
    template <typename... Args>
    bool refuse(const char* reason, Args... args)
    {
        const QString where = m_where + m_path.join(QString());
        Shiboken::AutoDecRef text(PyUnicode_FromFormat(reason, args...));
        PyErr_Format(PyExc_TypeError, "%s(): %s cannot be stored: %U", m_function, where.toUtf8().constData(),
                     text.object());
        return false;
    }

    const ValueKind m_kind;
    const char* const m_function;
    const QString m_where;
    QStringList m_path;
    std::vector<PyObject*> m_containers;
};

} // namespace

// On false a Python exception is pending. `function` and `where` serve only the error messages.
bool valueFromPython(PyObject* value, QVariant* out, ValueKind kind, const char* function, const QString& where)
{
    return FromPython(kind, function, where).convert(value, out);
}

// Returns a new reference, or null with an exception pending. `kind` should match the one used on
// the way in, as it decides how a QByteArray comes back.
PyObject* valueToPython(const QVariant& value, ValueKind kind)
{
    switch (int(value.userType())) {
    case QMetaType::UnknownType:
        Py_RETURN_NONE;
    case QMetaType::Bool:
        return PyBool_FromLong(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
        return PyLong_FromLongLong(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return PyLong_FromUnsignedLongLong(value.toULongLong());
    case QMetaType::Double:
        return PyFloat_FromDouble(value.toDouble());
    case QMetaType::QString:
        return stringToPython(value.toString());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList items = value.toList();
        Shiboken::AutoDecRef list(PyList_New(items.size()));
        for (int index = 0; !list.isNull() && index < items.size(); ++index) {
            PyObject* item = valueToPython(items.at(index), kind);
            if (!item)
                return nullptr;
            // PyList_SET_ITEM takes over the reference to the item, so it is not released here.
            PyList_SET_ITEM(list.object(), index, item);
        }
        // The AutoDecRef drops its own reference on return, so the caller needs another; a null
        // from a failed PyList_New passes through.
        return Py_XNewRef(list.object());
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        Shiboken::AutoDecRef dict(PyDict_New());
        for (auto it = map.cbegin(); !dict.isNull() && it != map.cend(); ++it) {
            Shiboken::AutoDecRef key(stringToPython(it.key()));
            Shiboken::AutoDecRef item(key.isNull() ? nullptr : valueToPython(it.value(), kind));
            // A failed key leaves the item null as well, so one test covers both. Unlike the list
            // slot, the dict takes references of its own, and the AutoDecRefs release these.
            if (item.isNull() || PyDict_SetItem(dict, key, item) < 0)
                return nullptr;
        }
        return Py_XNewRef(dict.object());
    }
    case QMetaType::QByteArray:
        if (kind == ValueKind::Setting) {
            const QByteArray bytes = value.toByteArray();
            return PyBytes_FromStringAndSize(bytes.constData(), bytes.size());
        }
        break;
    default:
        // This type's id is assigned at run time, so it cannot be a case label.
        if (value.userType() == qMetaTypeId<SettingsInteger>()) {
            Shiboken::AutoDecRef digits(stringToPython(value.value<SettingsInteger>().digits));
            return digits.isNull() ? nullptr : PyLong_FromUnicodeObject(digits, 10);
        }
        break;
    }
    // What has no case above, wrapped Python objects and scratch byte arrays included, goes
    // through PySide2's QVariant converter.
    return Shiboken::Conversions::copyToPython(pysideVariant(), &value);
}

} // namespace vnhost
