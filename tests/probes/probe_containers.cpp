// vnprobe functions that pass Qt containers through VnMessageUI's published
// converters (or, for comparison, PySide2's converters for the same names),
// so tests cross the real C++ boundary in both directions.
#include "probe_module.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtWidgets/QAction>

#include <cstring>

namespace {

// A host value type PySide2 has no converter for: a QVariant holding it
// cannot be converted to Python.
struct OpaqueHostValue
{
    // element() stores the position here; what stops the conversion is the type, not this number.
    int payload = 0;
};

} // namespace

// QVariant::fromValue() in element() needs this declaration. The macro specialises a Qt template,
// so it has to stand at global scope, between the two anonymous namespaces.
Q_DECLARE_METATYPE(OpaqueHostValue)

namespace {

using ActionList = QList<QAction*>;
using VariantList = QList<QVariant>;
using StringList = QList<QString>;
using VariantMap = QMap<QString, QVariant>;

// One row names the same container type in three ways. withContainer() picks the C++ type from the
// slot, while findTarget() picks the converter from the slot or the C++ name, so a row whose
// fields disagree would hand a converter the address of a different container.
struct Kind
{
    const char* name;     // as scripts pass it
    const char* cppName;  // the C++ type name the converters are registered under
    int slot;             // slot in VnMessageUI's published converter table
};

// A new row also needs a case in withContainer(), whose default branch builds a map, and matching
// fillContainer() and describe() or describeList() overloads.
const Kind kinds[] = {
    {"actions", "QList<QAction*>", SBK_VNMESSAGEUI_QLIST_QACTIONPTR_IDX},
    {"variants", "QList<QVariant>", SBK_VNMESSAGEUI_QLIST_QVARIANT_IDX},
    {"strings", "QList<QString>", SBK_VNMESSAGEUI_QLIST_QSTRING_IDX},
    {"map", "QMap<QString,QVariant>", SBK_VNMESSAGEUI_QMAP_QSTRING_QVARIANT_IDX},
};

// Runs `use` on an empty C++ container of the kind's type.
template <typename Use>
PyObject* withContainer(const Kind& kind, Use use)
{
    // `use` is instantiated for each container type, so its body must compile for all four. The
    // container lives in this stack frame and is gone once `use` has returned, so the result must
    // not refer to it.
    switch (kind.slot) {
    case SBK_VNMESSAGEUI_QLIST_QACTIONPTR_IDX: {
        ActionList container;
        return use(container);
    }
    case SBK_VNMESSAGEUI_QLIST_QVARIANT_IDX: {
        VariantList container;
        return use(container);
    }
    case SBK_VNMESSAGEUI_QLIST_QSTRING_IDX: {
        StringList container;
        return use(container);
    }
    // The map's slot is the one in kinds[] without a label of its own. Making it the default means
    // that no path leaves the function without a return.
    default: {
        VariantMap container;
        return use(container);
    }
    }
}

// The parsed common arguments: which container, through whose converter.
struct Target
{
    const Kind* kind = nullptr;
    SbkConverter* converter = nullptr;
    const char* function = nullptr;
    // Points into the Python argument or at the default literal, so a Target must not outlive the
    // call that parsed it.
    const char* via = nullptr;
};

// Returns true with the kind and converter set, or false with a Python error pending: ValueError
// for an unknown kind or via, RuntimeError when there is no converter. `out` must be freshly made,
// because an unknown kind is recognised by out->kind still being null.
bool findTarget(const char* function, const char* kindName, const char* via, Target* out)
{
    out->function = function;
    out->via = via;
    for (const Kind& kind : kinds) {
        if (std::strcmp(kind.name, kindName) == 0)
            out->kind = &kind;
    }
    if (!out->kind) {
        PyErr_Format(PyExc_ValueError,
                     "%s(): kind must be 'actions', 'variants', 'strings' or 'map', not '%s'", function,
                     kindName);
        return false;
    }
    if (std::strcmp(via, "VnMessageUI") == 0) {
        // Goes by slot, not by name, since a look-up by name could give another module's
        // converter.
        out->converter = vnprobe::tables.vn.converters[out->kind->slot];
    } else if (std::strcmp(via, "PySide2") == 0) {
        // The runtime keeps the first converter registered under a name:
        // PySide2's, since its modules load before VnMessageUI.
        out->converter = Shiboken::Conversions::getConverter(out->kind->cppName);
    } else {
        PyErr_Format(PyExc_ValueError, "%s(): via must be 'VnMessageUI' or 'PySide2', not '%s'", function, via);
        return false;
    }
    // One test covers both sources: an empty table slot and a name the runtime does not know.
    if (!out->converter) {
        PyErr_Format(PyExc_RuntimeError, "%s(): no %s converter for %s", function, via, out->kind->cppName);
        return false;
    }
    return true;
}

// Converts `value` into `container` (appending or inserting after what it
// holds). False with a TypeError when the converter's check refuses the
// value, or with the conversion's own error pending.
template <typename Container>
bool convertInto(const Target& target, PyObject* value, const char* argument, Container* container)
{
    return vnui::valueArgument(value, target.converter, container, [&] {
        PyErr_Format(PyExc_TypeError, "%s(): %s: %s cannot be converted to %s by %s's converter",
                     target.function, argument, Py_TYPE(value)->tp_name, target.kind->cppName, target.via);
    });
}

template <typename Container>
PyObject* toPython(const Target& target, const Container& container)
{
    // The converter receives an untyped pointer, so the compiler cannot check that it fits
    // Container. The two agree because withContainer() chooses the type from the same Kind that
    // findTarget() used for the converter.
    return Shiboken::Conversions::copyToPython(target.converter, &container);
}

// A map entry only C++ can make: a null QString key (Python's '' converts
// to an empty, non-null one) with an invalid value.
void seedNullKey(VariantMap& map)
{
    map.insert(QString(), QVariant());
}

// Does nothing, but lets the generic lambda in withConverted() compile for lists. For a map,
// overload resolution prefers the non-template version above.
template <typename List>
void seedNullKey(List&)
{
}

// Parses (kind, value, *, into=None, via='VnMessageUI', null_key=False) and
// converts `into` then `value` into one C++ container, which `use` then reads.
template <typename Use>
PyObject* withConverted(PyObject* args, PyObject* kwds, const char* format, const char* function, Use use)
{
    // The names must follow the order of the format units. The callers pass "sO|$Osp": two
    // required arguments, then three optional ones that are keyword-only. The "p" unit writes an
    // int, which is why nullKey is not a bool.
    static const char* keywords[] = {"kind", "value", "into", "via", "null_key", nullptr};
    const char* kindName = nullptr;
    PyObject* value = nullptr;
    PyObject* into = Py_None;
    const char* via = "VnMessageUI";
    int nullKey = 0;
    Target target;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char**>(keywords), &kindName, &value,
                                     &into, &via, &nullKey)
        || !findTarget(function, kindName, via, &target))
        return nullptr;
    // Refused here because the list overload of seedNullKey() would otherwise ignore the request
    // silently.
    if (nullKey && target.kind->slot != SBK_VNMESSAGEUI_QMAP_QSTRING_QVARIANT_IDX) {
        PyErr_Format(PyExc_TypeError, "%s(): null_key needs kind 'map', not '%s'", function, kindName);
        return nullptr;
    }
    // The explicit return type is needed: the body returns both nullptr and PyObject*, from which
    // no single type could be deduced.
    return withContainer(*target.kind, [&](auto& container) -> PyObject* {
        // Seeded before either conversion, so that both meet a map that already holds the entry.
        // Qt compares a null and an empty QString as equal, so '' as a key refers to this same
        // entry.
        if (nullKey)
            seedNullKey(container);
        // `into` has to go first, so that value's elements land after it. For kind 'strings' with
        // into=['a'] and value=['b', 'c'], the container ends as a, b, c and cpp_size() returns 3.
        if (into != Py_None && !convertInto(target, into, "into", &container))
            return nullptr;
        if (!convertInto(target, value, "value", &container))
            return nullptr;
        return use(target, container);
    });
}

// The content passes through the same converter twice, so a changed result can come from either
// direction. cpp_size() and cpp_details() read the C++ container without the way back, which tells
// the two apart.
PyObject* to_cpp(PyObject*, PyObject* args, PyObject* kwds)
{
    return withConverted(args, kwds, "sO|$Osp:to_cpp", "to_cpp",
                         [](const Target& target, const auto& container) { return toPython(target, container); });
}

PyObject* cpp_size(PyObject*, PyObject* args, PyObject* kwds)
{
    return withConverted(args, kwds, "sO|$Osp:cpp_size", "cpp_size", [](const Target&, const auto& container) {
        return PyLong_FromSsize_t(static_cast<Py_ssize_t>(container.size()));
    });
}

// What only the C++ side can tell about its elements.
PyObject* variantTypeName(const QVariant& value)
{
    // An invalid variant has no type name to build a string from, so None stands for it.
    if (!value.isValid())
        Py_RETURN_NONE;
    return PyUnicode_FromString(value.typeName());
}

PyObject* describe(const ActionList& actions, int index)
{
    // The address is given as a plain integer, without a wrapper being made; a null action gives
    // 0, not None.
    return PyLong_FromVoidPtr(actions.at(index));
}

PyObject* describe(const StringList& strings, int index)
{
    const QString& s = strings.at(index);
    // size() counts UTF-16 code units, so one character outside the Basic Multilingual Plane gives
    // (False, 2). A null string gives (True, 0), an empty one (False, 0).
    return Py_BuildValue("(On)", s.isNull() ? Py_True : Py_False, static_cast<Py_ssize_t>(s.size()));
}

PyObject* describe(const VariantList& variants, int index)
{
    return variantTypeName(variants.at(index));
}

// The element type selects one of the three describe() overloads, which must therefore be declared
// above this template.
template <typename List>
PyObject* describeList(const List& list)
{
    // If the list cannot be made, the loop condition skips the body and release() returns null
    // with the error still pending, so no separate check is needed.
    Shiboken::AutoDecRef out(PyList_New(0));
    for (int index = 0; !out.isNull() && index < list.size(); ++index) {
        Shiboken::AutoDecRef item(describe(list, index));
        // PyList_Append takes its own reference, so `item` can drop its one at the end of each
        // pass. On an early return `out` frees the partly filled list.
        if (item.isNull() || PyList_Append(out, item) < 0)
            return nullptr;
    }
    return out.release();
}

// Chosen over the template for maps. Entries come out in QMap's key order, not in the order they
// were inserted.
PyObject* describeList(const VariantMap& map)
{
    Shiboken::AutoDecRef out(PyList_New(0));
    for (auto entry = map.cbegin(); !out.isNull() && entry != map.cend(); ++entry) {
        // A named variable keeps the bytes alive while Python copies them, and the explicit size
        // below keeps a key with an embedded NUL whole.
        const QByteArray key = entry.key().toUtf8();
        // "N" takes over the new references.
        Shiboken::AutoDecRef item(Py_BuildValue("(NON)", PyUnicode_FromStringAndSize(key.constData(), key.size()),
                                                entry.key().isNull() ? Py_True : Py_False,
                                                variantTypeName(entry.value())));
        // Py_BuildValue returns null when an "N" argument is null, so this test also catches a
        // failure to make the key or the type name.
        if (item.isNull() || PyList_Append(out, item) < 0)
            return nullptr;
    }
    return out.release();
}

PyObject* cpp_details(PyObject*, PyObject* args, PyObject* kwds)
{
    return withConverted(args, kwds, "sO|$Osp:cpp_details", "cpp_details",
                         [](const Target&, const auto& container) { return describeList(container); });
}

PyObject* can_convert(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"kind", "value", "via", nullptr};
    const char* kindName = nullptr;
    PyObject* value = nullptr;
    const char* via = "VnMessageUI";
    Target target;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "sO|$s:can_convert", const_cast<char**>(keywords), &kindName,
                                     &value, &via)
        || !findTarget("can_convert", kindName, via, &target))
        return nullptr;
    // Only the check runs. The returned function is never called, so no C++ container is filled
    // and a later failure of the conversion itself would not show here.
    PythonToCppFunc toCpp = Shiboken::Conversions::isPythonToCppConvertible(target.converter, value);
    // A check must not leave an error behind; let the caller see it if it does.
    if (PyErr_Occurred())
        return nullptr;
    return PyBool_FromLong(toCpp != nullptr);
}

// Elements that from_cpp() fills C++ containers with.
struct Fill
{
    bool generated = true;  // no fill given: an element made from each position
    // Not owned. Stays null unless fill names an action or from_cpp() makes one.
    QAction* action = nullptr;
    QString string;
    QVariant variant;
    // Counted from 0; a negative value means none, and a position at or past the size has no
    // effect.
    int unconvertibleAt = -1;
};

bool isKind(const Target& target, int slot)
{
    return target.kind->slot == slot;
}

// Converts `value` to the element type of the target's container, as
// PySide2 converts elements.
bool parseFill(const Target& target, PyObject* value, Fill* fill)
{
    // None means that no fill was given, so a script cannot ask for None itself as the element.
    fill->generated = value == Py_None;
    if (fill->generated)
        return true;
    bool converted = false;
    if (isKind(target, SBK_VNMESSAGEUI_QLIST_QACTIONPTR_IDX)) {
        auto* actionType = sbkType(vnprobe::tables.widgets.types, SBK_QACTION_IDX);
        if (PythonToCppFunc toCpp = Shiboken::Conversions::isPythonToCppPointerConvertible(actionType, value)) {
            // Yields the address of the wrapped action and copies nothing, so a list of size 3
            // holds the same pointer three times.
            toCpp(value, &fill->action);
            converted = true;
        }
    } else if (isKind(target, SBK_VNMESSAGEUI_QLIST_QSTRING_IDX)) {
        // Made here rather than by PySide2's QString conversion, which ends
        // the string at an embedded NUL.
        if (PyUnicode_Check(value)) {
            Py_ssize_t size = 0;
            // Null for text that has no UTF-8 form, such as a lone surrogate, with Python's
            // encoding error already set.
            const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
            if (!utf8)
                return false;
            fill->string = QString::fromUtf8(utf8, static_cast<int>(size));
            converted = true;
        }
    } else {
        // Both QVariant kinds come here, as the list's elements and the map's values have the same
        // type.
        SbkConverter* converter = vnprobe::tables.core.converters[SBK_QVARIANT_IDX];
        if (PythonToCppFunc toCpp = Shiboken::Conversions::isPythonToCppConvertible(converter, value)) {
            toCpp(value, &fill->variant);
            converted = true;
        }
    }
    // A more specific error left by a check or conversion is kept; the general TypeError is set
    // only when nothing is pending.
    if (!converted && !PyErr_Occurred())
        PyErr_Format(PyExc_TypeError, "%s(): fill: %s is not an element of %s", target.function,
                     Py_TYPE(value)->tp_name, target.kind->cppName);
    // Goes by the pending error and not by `converted`, because toCpp returns nothing and can
    // still fail after the check has accepted the value.
    return !PyErr_Occurred();
}

QVariant element(const Fill& fill, int index)
{
    // This position takes precedence over a given fill. With size 3, unconvertible_at=1 and no
    // fill, the elements are 0, an OpaqueHostValue and 2.
    if (index == fill.unconvertibleAt)
        return QVariant::fromValue(OpaqueHostValue{index});
    return fill.generated ? QVariant(index) : fill.variant;
}

void fillContainer(ActionList& list, int size, const Fill& fill)
{
    list.reserve(size);
    // Needs no case for a missing fill, since fill.action is then null or the action from_cpp()
    // has just made.
    for (int index = 0; index < size; ++index)
        list.append(fill.action);
}

void fillContainer(StringList& list, int size, const Fill& fill)
{
    list.reserve(size);
    for (int index = 0; index < size; ++index)
        list.append(fill.generated ? QString::number(index) : fill.string);
}

void fillContainer(VariantList& list, int size, const Fill& fill)
{
    list.reserve(size);
    for (int index = 0; index < size; ++index)
        list.append(element(fill, index));
}

void fillContainer(VariantMap& map, int size, const Fill& fill)
{
    // The zero padding makes key order match position order: key0000002 sorts before key0000010,
    // whereas an unpadded key10 would come before key2. This holds up to index 9999999, the last
    // one that fits in seven digits.
    for (int index = 0; index < size; ++index)
        map.insert(QStringLiteral("key%1").arg(index, 7, 10, QLatin1Char('0')), element(fill, index));
}

PyObject* from_cpp(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"kind", "size", "fill", "unconvertible_at", "new_action_parent", "via",
                                     nullptr};
    const char* kindName = nullptr;
    int size = 0;
    PyObject* fillValue = Py_None;
    PyObject* parentValue = Py_None;
    const char* via = "VnMessageUI";
    Target target;
    Fill fill;
    QObject* newActionParent = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "si|$OiOs:from_cpp", const_cast<char**>(keywords), &kindName,
                                     &size, &fillValue, &fill.unconvertibleAt, &parentValue, &via)
        || !findTarget("from_cpp", kindName, via, &target) || !parseFill(target, fillValue, &fill))
        return nullptr;
    // Checked before the size reaches reserve(). Zero is allowed and gives an empty container.
    if (size < 0) {
        PyErr_Format(PyExc_ValueError, "from_cpp(): size must not be negative, got %d", size);
        return nullptr;
    }
    const bool variants = isKind(target, SBK_VNMESSAGEUI_QLIST_QVARIANT_IDX)
        || isKind(target, SBK_VNMESSAGEUI_QMAP_QSTRING_QVARIANT_IDX);
    // Action and string lists never go through element(), so the position would be ignored without
    // this error.
    if (fill.unconvertibleAt >= 0 && !variants) {
        PyErr_Format(PyExc_TypeError, "from_cpp(): unconvertible_at needs QVariant elements, not %s",
                     target.kind->cppName);
        return nullptr;
    }
    if (parentValue != Py_None) {
        // The new action takes the place of the null one used without a fill, so it cannot be
        // combined with a given fill.
        if (!isKind(target, SBK_VNMESSAGEUI_QLIST_QACTIONPTR_IDX) || !fill.generated) {
            PyErr_SetString(PyExc_TypeError, "from_cpp(): new_action_parent needs kind 'actions' and no fill");
            return nullptr;
        }
        // The parent is resolved after the other arguments have passed, and the action is made
        // last, so a refused call leaves no stray child on the parent.
        auto* objectType = sbkType(vnprobe::tables.core.types, SBK_QOBJECT_IDX);
        if (!vnui::pointerArgument(parentValue, objectType, false, &newActionParent, [parentValue] {
                PyErr_Format(PyExc_TypeError, "from_cpp(): new_action_parent must be a QObject, not %s",
                             Py_TYPE(parentValue)->tp_name);
            }))
            return nullptr;
        // Owned by its parent, like the actions a host widget makes.
        fill.action = new QAction(newActionParent);
    }
    return withContainer(*target.kind, [&](auto& container) {
        // The container's type selects the fillContainer() overload. Destroying the list
        // afterwards frees only its pointers, so the actions outlive it.
        fillContainer(container, size, fill);
        return toPython(target, container);
    });
}


// The C++ contents in full, for comparing two converters' results: a
// QString as (isNull, its UTF-16 units), a QVariant as (type name, value),
// nested containers followed.
PyObject* dumpString(const QString& string)
{
    Shiboken::AutoDecRef units(PyTuple_New(string.size()));
    for (int index = 0; !units.isNull() && index < string.size(); ++index)
        PyTuple_SET_ITEM(units.object(), index, PyLong_FromLong(string.at(index).unicode()));
    if (units.isNull())
        return nullptr;
    return Py_BuildValue("(OO)", string.isNull() ? Py_True : Py_False, units.object());
}

PyObject* dumpVariant(const QVariant& value);

template <typename List, typename Dump>
PyObject* dumpEach(const List& list, Dump dump)
{
    Shiboken::AutoDecRef out(PyList_New(0));
    for (const auto& item : list) {
        Shiboken::AutoDecRef dumped(dump(item));
        if (dumped.isNull() || PyList_Append(out, dumped) < 0)
            return nullptr;
    }
    return out.release();
}

PyObject* dumpMap(const VariantMap& map)
{
    Shiboken::AutoDecRef out(PyList_New(0));
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
        Shiboken::AutoDecRef pair(Py_BuildValue("(NN)", dumpString(entry.key()), dumpVariant(entry.value())));
        if (pair.isNull() || PyList_Append(out, pair) < 0)
            return nullptr;
    }
    return out.release();
}

PyObject* dumpVariant(const QVariant& value)
{
    if (!value.isValid())
        Py_RETURN_NONE;
    PyObject* payload = nullptr;
    switch (value.userType()) {
    case QMetaType::Bool:
        payload = PyBool_FromLong(value.toBool());
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
        payload = PyLong_FromLongLong(value.toLongLong());
        break;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        payload = PyLong_FromUnsignedLongLong(value.toULongLong());
        break;
    case QMetaType::Double:
        payload = PyFloat_FromDouble(value.toDouble());
        break;
    case QMetaType::QString:
        payload = dumpString(value.toString());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        payload = PyBytes_FromStringAndSize(bytes.constData(), bytes.size());
        break;
    }
    case QMetaType::QStringList:
        payload = dumpEach(value.toStringList(), dumpString);
        break;
    case QMetaType::QVariantList:
        payload = dumpEach(value.toList(), dumpVariant);
        break;
    case QMetaType::QVariantMap:
        payload = dumpMap(value.toMap());
        break;
    case QMetaType::QObjectStar:
        payload = PyLong_FromVoidPtr(value.value<QObject*>());
        break;
    default:
        // Anything else by its type name alone; its Python side is compared
        // on the way back.
        payload = Py_NewRef(Py_None);
        break;
    }
    if (!payload)
        return nullptr;
    return Py_BuildValue("(sN)", value.typeName(), payload);
}

PyObject* dumpContainer(const ActionList& actions)
{
    return dumpEach(actions, [](QAction* action) { return PyLong_FromVoidPtr(action); });
}

PyObject* dumpContainer(const StringList& strings)
{
    return dumpEach(strings, dumpString);
}

PyObject* dumpContainer(const VariantList& variants)
{
    return dumpEach(variants, dumpVariant);
}

PyObject* dumpContainer(const VariantMap& map)
{
    return dumpMap(map);
}

PyObject* cpp_dump(PyObject*, PyObject* args, PyObject* kwds)
{
    return withConverted(args, kwds, "sO|$Osp:cpp_dump", "cpp_dump",
                         [](const Target&, const auto& container) { return dumpContainer(container); });
}

// A QString from a sequence of UTF-16 code units, any of them: what only
// C++ can make (lone surrogates included).
bool stringFromUnits(PyObject* pyUnits, QString* out)
{
    Shiboken::AutoDecRef units(PySequence_Fast(pyUnits, "from_utf16(): each string must be a sequence of ints"));
    if (units.isNull())
        return false;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(units.object());
    out->resize(int(size));
    for (Py_ssize_t index = 0; index < size; ++index) {
        const long unit = PyLong_AsLong(PySequence_Fast_GET_ITEM(units.object(), index));
        if (unit == -1 && PyErr_Occurred())
            return false;
        if (unit < 0 || unit > 0xFFFF) {
            PyErr_Format(PyExc_ValueError, "from_utf16(): %ld is not a UTF-16 code unit", unit);
            return false;
        }
        (*out)[int(index)] = QChar(ushort(unit));
    }
    return true;
}

void addString(StringList& list, const QString& string)
{
    list.append(string);
}

void addString(VariantList& list, const QString& string)
{
    list.append(QVariant(string));
}

void addString(VariantMap& map, const QString& string)
{
    map.insert(string, QVariant(string));
}

void addString(ActionList&, const QString&)
{
}

PyObject* from_utf16(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"kind", "strings", "via", nullptr};
    const char* kindName = nullptr;
    PyObject* strings = nullptr;
    const char* via = "VnMessageUI";
    Target target;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "sO|$s:from_utf16", const_cast<char**>(keywords), &kindName,
                                     &strings, &via)
        || !findTarget("from_utf16", kindName, via, &target))
        return nullptr;
    if (isKind(target, SBK_VNMESSAGEUI_QLIST_QACTIONPTR_IDX)) {
        PyErr_SetString(PyExc_TypeError, "from_utf16(): kind 'actions' holds no strings");
        return nullptr;
    }
    Shiboken::AutoDecRef items(PySequence_Fast(strings, "from_utf16(): strings must be a sequence"));
    if (items.isNull())
        return nullptr;
    return withContainer(*target.kind, [&](auto& container) -> PyObject* {
        for (Py_ssize_t index = 0; index < PySequence_Fast_GET_SIZE(items.object()); ++index) {
            QString string;
            if (!stringFromUnits(PySequence_Fast_GET_ITEM(items.object(), index), &string))
                return nullptr;
            addString(container, string);
        }
        return toPython(target, container);
    });
}

} // namespace

namespace vnprobe {

PyMethodDef containerMethods[] = {
    {"to_cpp", vnui::withKeywords(to_cpp), METH_VARARGS | METH_KEYWORDS,
     "to_cpp(kind, value, *, into=None, via='VnMessageUI', null_key=False) -> list | dict\n\n"
     "Converts value to a C++ container and returns what the C++ side then holds,\n"
     "converted back to Python. kind: 'actions' (QList<QAction*>), 'variants'\n"
     "(QList<QVariant>), 'strings' (QList<QString>) or 'map' (QMap<QString,QVariant>).\n"
     "into: content converted into the container first; value's elements are appended\n"
     "after it (lists) or inserted into it (map). via: 'VnMessageUI' for VnMessageUI's\n"
     "published converters, 'PySide2' for PySide2's converters of the same names.\n"
     "null_key (map only): the C++ map starts with an entry whose key is a null\n"
     "QString and whose value is invalid. TypeError when the converter refuses value\n"
     "or into."},
    {"cpp_size", vnui::withKeywords(cpp_size), METH_VARARGS | METH_KEYWORDS,
     "cpp_size(kind, value, *, into=None, via='VnMessageUI', null_key=False) -> int\n\n"
     "As to_cpp(), but returns only the C++ container's size (no conversion back)."},
    {"cpp_details", vnui::withKeywords(cpp_details), METH_VARARGS | METH_KEYWORDS,
     "cpp_details(kind, value, *, into=None, via='VnMessageUI', null_key=False) -> list\n\n"
     "As to_cpp(), but describes the C++ elements in C++ order: the QAction* address\n"
     "(int), (QString.isNull(), UTF-16 length) for strings, the QVariant type name (None\n"
     "when invalid), or (key, key.isNull(), value type name) for map entries."},
    {"can_convert", vnui::withKeywords(can_convert), METH_VARARGS | METH_KEYWORDS,
     "can_convert(kind, value, *, via='VnMessageUI') -> bool\n\n"
     "Whether the converter's check accepts value. The check sets no error; if it\n"
     "did, that error is raised."},
    {"from_cpp", vnui::withKeywords(from_cpp), METH_VARARGS | METH_KEYWORDS,
     "from_cpp(kind, size, *, fill=None, unconvertible_at=-1, new_action_parent=None,\n"
     "         via='VnMessageUI') -> list | dict\n\n"
     "Makes a C++ container of size elements and converts it to Python. Element i is\n"
     "fill (a QAction, a str kept whole, or a value PySide2 converts to QVariant) or,\n"
     "without fill, str(i) for strings, int i for variants, a null QAction* for\n"
     "actions; map keys are 'key%07d'. unconvertible_at: position whose QVariant holds\n"
     "a host type PySide2 cannot convert. new_action_parent: the host makes one new\n"
     "QAction, owned by this QObject, and fills the list with it."},
    {"cpp_dump", vnui::withKeywords(cpp_dump), METH_VARARGS | METH_KEYWORDS,
     "cpp_dump(kind, value, *, into=None, via='VnMessageUI', null_key=False) -> list\n\n"
     "As to_cpp(), but returns the C++ contents in full, in C++ order: a QString as\n"
     "(isNull, tuple of its UTF-16 units), a QVariant as None (invalid) or (type name,\n"
     "value): bool, int, float, bytes, a QString's pair, a list of nested ones (for\n"
     "QStringList, QVariantList, QVariantMap: (key, value) pairs), the address of a\n"
     "QObject*, None for other types; a QAction* as its address; map entries as (key,\n"
     "value) pairs."},
    {"from_utf16", vnui::withKeywords(from_utf16), METH_VARARGS | METH_KEYWORDS,
     "from_utf16(kind, strings, *, via='VnMessageUI') -> list | dict\n\n"
     "Makes a C++ container from strings, each a sequence of UTF-16 code units (any,\n"
     "lone surrogates and NUL included), and converts it to Python: for 'strings' the\n"
     "QStrings, for 'variants' QVariants holding them, for 'map' each string as key\n"
     "with a QVariant of itself as value."},
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnprobe
