// Converters between Python lists/dicts and QList<QAction*>, QList<QVariant>,
// QList<QString>, QMap<QString,QVariant>, made from their element types.
// Strings, and variants holding an int or a string, cross directly where the
// result is known to equal PySide2's; every other element, and every string
// PySide2 would change (an embedded NUL, a lone surrogate), crosses through
// PySide2's own conversion for its type.
#include "containers.h"

#include "vnmessageui_module.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtWidgets/QAction>

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace vnui {

// ---------------------------------------------------------------------------

bool variantNestingAllowed(PyObject* value)
{
    if (!PyList_Check(value) && !PyDict_Check(value))
        return true;
    // Depth first with a stack of its own; reading lists and dicts runs no
    // Python code, so borrowed references stay valid throughout.
    struct Level
    {
        PyObject* container;
        Py_ssize_t position;
    };
    const std::size_t limit = std::size_t(std::min(Py_GetRecursionLimit(), 10000));
    std::vector<Level> path{{value, 0}};
    std::unordered_set<PyObject*> onPath{value};
    while (!path.empty()) {
        Level& level = path.back();
        PyObject* child = nullptr;
        if (PyList_Check(level.container)) {
            if (level.position < PyList_GET_SIZE(level.container))
                child = PyList_GET_ITEM(level.container, level.position++);
        } else {
            PyObject* key;
            if (!PyDict_Next(level.container, &level.position, &key, &child))
                child = nullptr;
        }
        if (!child) {
            onPath.erase(level.container);
            path.pop_back();
            continue;
        }
        if (!PyList_Check(child) && !PyDict_Check(child))
            continue;
        if (!onPath.insert(child).second) {
            PyErr_Format(PyExc_ValueError, "cannot convert a %s that contains itself to QVariant",
                         Py_TYPE(child)->tp_name);
            return false;
        }
        if (path.size() >= limit) {
            PyErr_SetString(PyExc_RecursionError,
                            "maximum recursion depth exceeded while converting a nested value to QVariant");
            return false;
        }
        path.push_back({child, 0});
    }
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// Direct string and variant paths. PySide2 turns a str into a QString through
// its NUL-terminated UCS-4 form (an embedded NUL ends the string) and a
// QString into a str through UTF-8 (a lone surrogate becomes '?'); the paths
// below take only strings where neither happens and answer "not taken"
// otherwise, so that PySide2's conversion, and its result, stay in force.

bool isSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// A new str equal to PySide2's for `string`, or null without an error when
// the string has a lone surrogate (or cannot be allocated: PySide2's path
// then raises its own error).
PyObject* directStringToPython(const QString& string)
{
    const auto* units = reinterpret_cast<const char16_t*>(string.constData());
    const Py_ssize_t size = string.size();
    // The OR of all units tells the narrowest kind exactly: below 0x80 every
    // unit is ASCII; below 0x100 with bit 7 set somewhere, some unit is
    // latin-1 and none is wider; otherwise some unit is at least 0x100.
    char16_t all = 0;
    for (Py_ssize_t index = 0; index < size; ++index)
        all |= units[index];
    if (all < 0x100) {
        PyObject* pyOut = PyUnicode_New(size, all < 0x80 ? 0x7F : 0xFF);
        if (!pyOut) {
            PyErr_Clear();
            return nullptr;
        }
        Py_UCS1* out = PyUnicode_1BYTE_DATA(pyOut);
        for (Py_ssize_t index = 0; index < size; ++index)
            out[index] = static_cast<Py_UCS1>(units[index]);
        return pyOut;
    }
    // Surrogates only where some unit reaches 0xD800: each must open a pair
    // that the next unit closes.
    Py_ssize_t pairs = 0;
    if (all >= 0xD800) {
        for (Py_ssize_t index = 0; index < size; ++index) {
            if (!isSurrogate(units[index]))
                continue;
            if (units[index] >= 0xDC00 || index + 1 == size || units[index + 1] < 0xDC00
                || units[index + 1] > 0xDFFF)
                return nullptr;
            ++pairs;
            ++index;
        }
    }
    if (pairs == 0) {
        // Some unit is at least 0x100 (the OR is), none beyond 0xFFFF: the
        // 2-byte kind, which is all the maximum given here decides.
        PyObject* pyOut = PyUnicode_New(size, 0xFFFF);
        if (!pyOut) {
            PyErr_Clear();
            return nullptr;
        }
        std::memcpy(PyUnicode_2BYTE_DATA(pyOut), units, std::size_t(size) * sizeof(Py_UCS2));
        return pyOut;
    }
    // Some pair encodes a code point beyond 0xFFFF: the 4-byte kind.
    PyObject* pyOut = PyUnicode_New(size - pairs, 0x10FFFF);
    if (!pyOut) {
        PyErr_Clear();
        return nullptr;
    }
    Py_UCS4* out = PyUnicode_4BYTE_DATA(pyOut);
    for (Py_ssize_t index = 0; index < size; ++index) {
        char32_t unit = units[index];
        if (isSurrogate(unit)) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (char32_t(units[index + 1]) - 0xDC00);
            ++index;
        }
        *out++ = unit;
    }
    return pyOut;
}

// True with `out` set to PySide2's QString for `item` when it is an exact
// str with no NUL and no lone surrogate; false, with nothing set and no
// error, for anything else.
bool directStringToCpp(PyObject* item, QString* out)
{
    if (!PyUnicode_CheckExact(item) || !PyUnicode_IS_READY(item))
        return false;
    const Py_ssize_t size = PyUnicode_GET_LENGTH(item);
    if (size > INT_MAX / 2)
        return false;
    const void* data = PyUnicode_DATA(item);
    switch (PyUnicode_KIND(item)) {
    case PyUnicode_1BYTE_KIND: {
        const auto* chars = static_cast<const char*>(data);
        if (std::memchr(chars, 0, std::size_t(size)))
            return false;
        *out = QString::fromLatin1(chars, int(size));
        return true;
    }
    case PyUnicode_2BYTE_KIND: {
        const auto* chars = static_cast<const Py_UCS2*>(data);
        for (Py_ssize_t index = 0; index < size; ++index) {
            if (chars[index] == 0 || isSurrogate(chars[index]))
                return false;
        }
        *out = QString(reinterpret_cast<const QChar*>(chars), int(size));
        return true;
    }
    case PyUnicode_4BYTE_KIND: {
        const auto* chars = static_cast<const Py_UCS4*>(data);
        Py_ssize_t astral = 0;
        for (Py_ssize_t index = 0; index < size; ++index) {
            if (chars[index] == 0 || isSurrogate(chars[index]))
                return false;
            astral += chars[index] > 0xFFFF;
        }
        QString string(int(size + astral), Qt::Uninitialized);
        auto* units = reinterpret_cast<char16_t*>(string.data());
        for (Py_ssize_t index = 0; index < size; ++index) {
            const char32_t code = chars[index];
            if (code > 0xFFFF) {
                *units++ = char16_t(0xD800 + ((code - 0x10000) >> 10));
                *units++ = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                *units++ = char16_t(code);
            }
        }
        *out = std::move(string);
        return true;
    }
    default:
        return false;
    }
}

// PySide2's QVariant for an exact int that fits 64 bits (an int when it fits
// one, else a qlonglong) or an exact str its string path takes; false, with
// nothing set and no error, for anything else.
bool directVariantToCpp(PyObject* item, QVariant* out)
{
    if (PyLong_CheckExact(item)) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow || (value == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
        *out = value >= INT_MIN && value <= INT_MAX ? QVariant(int(value)) : QVariant(qlonglong(value));
        return true;
    }
    QString string;
    if (!directStringToCpp(item, &string))
        return false;
    *out = QVariant(std::move(string));
    return true;
}

// PySide2's object for a variant holding an int, a qlonglong or a string its
// string path takes; null without an error for anything else.
PyObject* directVariantToPython(const QVariant& variant)
{
    switch (variant.userType()) {
    case QMetaType::Int:
        return PyLong_FromLong(*static_cast<const int*>(variant.constData()));
    case QMetaType::LongLong:
        return PyLong_FromLongLong(*static_cast<const qlonglong*>(variant.constData()));
    case QMetaType::QString:
        return directStringToPython(*static_cast<const QString*>(variant.constData()));
    default:
        return nullptr;
    }
}

PyTypeObject* actionType()
{
    return QtWidgetsTypes[SBK_QACTION_IDX];
}

// How one element crosses: actions by pointer, strings and variants by value.
struct ActionElement
{
    using Type = QAction*;
    static constexpr const char* listName = "QList<QAction*>";

    static PyObject* toPython(QAction* action)
    {
        return Shiboken::Conversions::pointerToPython(sbkType(QtWidgetsTypes, SBK_QACTION_IDX), action);
    }

    // A list of actions is told by the type of its items.
    static bool accepts(PyObject* item) { return PyObject_TypeCheck(item, actionType()) != 0; }

    // False, with a TypeError pending, for an item the check would have
    // refused: reading it as a wrapper would touch memory it does not have.
    static bool toCpp(PyObject* item, QAction** out)
    {
        if (item != Py_None && !accepts(item)) {
            PyErr_Format(PyExc_TypeError, "QList<QAction*>: expected a QAction item, got %s",
                         Py_TYPE(item)->tp_name);
            return false;
        }
        Shiboken::Conversions::pythonToCppPointer(sbkType(QtWidgetsTypes, SBK_QACTION_IDX), item, out);
        return true;
    }
};

template <int ConverterIndex, typename T>
struct CopiedElement
{
    using Type = T;
    static constexpr bool isVariant = ConverterIndex == SBK_QVARIANT_IDX;
    static constexpr const char* listName = isVariant ? "QList<QVariant>" : "QList<QString>";

    static SbkConverter* converter() { return QtCoreTypeConverters[ConverterIndex]; }

    static PyObject* toPython(const T& value)
    {
        PyObject* direct = nullptr;
        if constexpr (isVariant)
            direct = directVariantToPython(value);
        else
            direct = directStringToPython(value);
        if (direct)
            return direct;
        // The runtime converts from a value of this function's own.
        T copy(value);
        return Shiboken::Conversions::copyToPython(converter(), &copy);
    }

    // Lists of strings and of variants are told by their items'
    // convertibility; PySide2's QString and QVariant checks both take any
    // exact str, and its QVariant check any exact int.
    static bool accepts(PyObject* item)
    {
        if (PyUnicode_CheckExact(item) || (isVariant && PyLong_CheckExact(item)))
            return true;
        return Shiboken::Conversions::isPythonToCppConvertible(converter(), item) != nullptr;
    }

    // False with the conversion's error pending.
    static bool toCpp(PyObject* item, T* out)
    {
        if constexpr (isVariant) {
            if (directVariantToCpp(item, out))
                return true;
            if (!variantNestingAllowed(item))
                return false;
        } else {
            if (directStringToCpp(item, out))
                return true;
        }
        Shiboken::Conversions::pythonToCppCopy(converter(), item, out);
        return !PyErr_Occurred();
    }
};

using StringElement = CopiedElement<SBK_QSTRING_IDX, QString>;
using VariantElement = CopiedElement<SBK_QVARIANT_IDX, QVariant>;

// Releases a partly built result when an element could not be converted, so
// the caller gets null with an error pending rather than a list with holes.
PyObject* dropPartial(PyObject* partial, const char* container)
{
    Py_DECREF(partial);
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_RuntimeError, "%s: an element could not be converted to Python", container);
    return nullptr;
}

// True when pyIn is a sequence whose every item the element accepts, the
// test of the runtime's checkSequenceTypes and convertibleSequenceTypes.
// Unlike those, a sequence whose length or an item cannot be read is
// refused and the error cleared: a check leaves no error behind, and the
// runtime's versions would read through the null item.
template <typename Element>
bool sequenceItemsPass(PyObject* pyIn)
{
    if (PyList_CheckExact(pyIn)) {
        // A plain list is read without the sequence protocol: the checks run
        // no Python code, so the items the list lends stay valid.
        for (Py_ssize_t index = 0; index < PyList_GET_SIZE(pyIn); ++index) {
            if (!Element::accepts(PyList_GET_ITEM(pyIn, index)))
                return false;
        }
        return true;
    }
    if (!PySequence_Check(pyIn))
        return false;
    const Py_ssize_t size = PySequence_Size(pyIn);
    if (size < 0) {
        PyErr_Clear();
        return false;
    }
    for (Py_ssize_t index = 0; index < size; ++index) {
        Shiboken::AutoDecRef item(PySequence_GetItem(pyIn, index));
        if (item.isNull()) {
            PyErr_Clear();
            return false;
        }
        if (!Element::accepts(item.object()))
            return false;
    }
    return true;
}

// The three functions of a list converter, from its element type.
template <typename Element>
struct ListConverter
{
    using List = QList<typename Element::Type>;

    static PyObject* toPython(const void* cppIn)
    {
        const auto& list = *static_cast<const List*>(cppIn);
        PyObject* pyOut = PyList_New(static_cast<Py_ssize_t>(list.size()));
        if (!pyOut)
            return nullptr;
        Py_ssize_t index = 0;
        for (const typename Element::Type& element : list) {
            PyObject* pyElement = Element::toPython(element);
            if (!pyElement)
                return dropPartial(pyOut, Element::listName);
            PyList_SET_ITEM(pyOut, index++, pyElement);
        }
        return pyOut;
    }

    // Appends after what the list holds. The length is asked again before
    // each item, so a sequence that changes size while it is read is
    // followed to its current end; an item that cannot be fetched or
    // converted ends the conversion with its error pending. A plain list is
    // read directly, without the sequence protocol's indirections.
    static void fromPython(PyObject* pyIn, void* cppOut)
    {
        auto& list = *static_cast<List*>(cppOut);
        const bool plainList = PyList_CheckExact(pyIn);
        if (plainList)
            list.reserve(list.size() + int(std::min<Py_ssize_t>(PyList_GET_SIZE(pyIn), INT_MAX - list.size())));
        for (Py_ssize_t index = 0; index < (plainList ? PyList_GET_SIZE(pyIn) : PySequence_Size(pyIn));
             ++index) {
            Shiboken::AutoDecRef item(plainList ? Py_NewRef(PyList_GET_ITEM(pyIn, index))
                                                : PySequence_GetItem(pyIn, index));
            if (item.isNull())
                return;
            typename Element::Type element{};
            if (!Element::toCpp(item, &element))
                return;
            list.append(element);
        }
    }

    static PythonToCppFunc isConvertible(PyObject* pyIn)
    {
        return sequenceItemsPass<Element>(pyIn) ? fromPython : nullptr;
    }
};

// Walks a dictionary's pairs in its own order, each key and value held
// while visit(key, value) runs: testing or converting one may run Python
// code (a list subclass's __len__ or __iter__) that changes or empties the
// dictionary, which would free a pair PyDict_Next only lends. A dictionary
// changed on the way is followed to its current end. Stops at the first
// pair visit answers false for.
template <typename Visit>
void eachHeldPair(PyObject* dict, Visit visit)
{
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(dict, &position, &key, &value)) {
        Shiboken::AutoDecRef heldKey(Py_NewRef(key));
        Shiboken::AutoDecRef heldValue(Py_NewRef(value));
        if (!visit(heldKey.object(), heldValue.object()))
            return;
    }
}

// The map converter: QString keys, QVariant values.
struct MapConverter
{
    using Map = QMap<QString, QVariant>;
    static constexpr const char* name = "QMap<QString,QVariant>";

    // Entries go to Python in ascending key order. A key or value that
    // cannot be converted, or a pair the dictionary cannot store, drops the
    // dictionary and leaves the error pending.
    static PyObject* toPython(const void* cppIn)
    {
        const auto& map = *static_cast<const Map*>(cppIn);
        // Sized for every entry at once: no resizing while it fills.
        PyObject* pyOut = _PyDict_NewPresized(map.size());
        if (!pyOut)
            return nullptr;
        for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
            Shiboken::AutoDecRef key(StringElement::toPython(entry.key()));
            if (key.isNull())
                return dropPartial(pyOut, name);
            Shiboken::AutoDecRef value(VariantElement::toPython(entry.value()));
            if (value.isNull() || PyDict_SetItem(pyOut, key, value) < 0)
                return dropPartial(pyOut, name);
        }
        return pyOut;
    }

    // Pairs are inserted in the dictionary's own order with QMap::insert: an
    // equal key already in the map keeps its stored key and takes the new
    // value. A key or value that cannot be converted ends the conversion
    // with its error pending.
    static void fromPython(PyObject* pyIn, void* cppOut)
    {
        auto& map = *static_cast<Map*>(cppOut);
        eachHeldPair(pyIn, [&map](PyObject* pyKey, PyObject* pyValue) {
            QString key;
            QVariant value;
            if (!StringElement::toCpp(pyKey, &key) || !VariantElement::toCpp(pyValue, &value))
                return false;
            // Keys arriving in ascending order (a dictionary made from a
            // map) go to the end with one comparison instead of a search
            // from the root; the map comes out the same.
            if (map.isEmpty() || map.lastKey() < key)
                map.insert(map.cend(), key, value);
            else
                map.insert(key, value);
            return true;
        });
    }

    // The runtime's convertibleDictTypes test, with the elements' own
    // checks. They test types only and run no Python code, so the pairs
    // PyDict_Next lends stay valid.
    static PythonToCppFunc isConvertible(PyObject* pyIn)
    {
        if (!PyDict_Check(pyIn))
            return nullptr;
        Py_ssize_t position = 0;
        PyObject* key;
        PyObject* value;
        while (PyDict_Next(pyIn, &position, &key, &value)) {
            if (!StringElement::accepts(key) || !VariantElement::accepts(value))
                return nullptr;
        }
        return fromPython;
    }
};

using QListQActionPtr = ListConverter<ActionElement>;
using QListQVariant = ListConverter<VariantElement>;
using QListQString = ListConverter<StringElement>;
using QMapQStringQVariant = MapConverter;

// Each container's converter functions under the container's name and the
// direction, as stack traces and profiles show them.
#define VNUI_CONTAINER_FUNCTIONS(Container)                                             \
    constexpr CppToPythonFunc Container##_toPython = Container::toPython;              \
    constexpr PythonToCppFunc Container##_fromPython = Container::fromPython;          \
    constexpr IsConvertibleToCppFunc Container##_isConvertible = Container::isConvertible;
VNUI_CONTAINER_FUNCTIONS(QListQActionPtr)
VNUI_CONTAINER_FUNCTIONS(QListQVariant)
VNUI_CONTAINER_FUNCTIONS(QListQString)
VNUI_CONTAINER_FUNCTIONS(QMapQStringQVariant)
#undef VNUI_CONTAINER_FUNCTIONS

// One published slot: the container's C++ name, its Python type and its
// converter functions.
struct ContainerSlot
{
    int index;
    const char* cppName;
    PyTypeObject* pythonType;
    CppToPythonFunc toPython;
    PythonToCppFunc fromPython;
    IsConvertibleToCppFunc isConvertible;
};

// Creates a container's converter, registers it under the container's name
// and publishes it in its slot.
void registerContainer(const ContainerSlot& slot)
{
    SbkConverter* converter = Shiboken::Conversions::createConverter(slot.pythonType, slot.toPython);
    VnMessageUITypeConverters[slot.index] = converter;
    // The runtime keeps the first converter registered under a name, so
    // where PySide2 already owns a name, PySide2's stays in force.
    Shiboken::Conversions::registerConverterName(converter, slot.cppName);
    Shiboken::Conversions::addPythonToCppValueConversion(converter, slot.fromPython, slot.isConvertible);
}

} // namespace

void initContainerConverters()
{
    // Slot order is part of the published interface.
    const ContainerSlot table[] = {
        {SBK_VNMESSAGEUI_QLIST_QACTIONPTR_IDX, "QList<QAction*>", &PyList_Type,
         QListQActionPtr_toPython, QListQActionPtr_fromPython, QListQActionPtr_isConvertible},
        {SBK_VNMESSAGEUI_QLIST_QVARIANT_IDX, "QList<QVariant>", &PyList_Type,
         QListQVariant_toPython, QListQVariant_fromPython, QListQVariant_isConvertible},
        {SBK_VNMESSAGEUI_QLIST_QSTRING_IDX, "QList<QString>", &PyList_Type,
         QListQString_toPython, QListQString_fromPython, QListQString_isConvertible},
        {SBK_VNMESSAGEUI_QMAP_QSTRING_QVARIANT_IDX, "QMap<QString,QVariant>", &PyDict_Type,
         QMapQStringQVariant_toPython, QMapQStringQVariant_fromPython, QMapQStringQVariant_isConvertible},
    };
    for (const ContainerSlot& slot : table)
        registerContainer(slot);
}

} // namespace vnui
