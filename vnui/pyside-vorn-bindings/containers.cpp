// Converters between Python lists/dicts and QList<QAction*>, QList<QVariant>,
// QList<QString>, QMap<QString,QVariant>. The functions handle the containers
// only; every element crosses through PySide2's own conversion for its type.
#include "vnmessageui_module.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtWidgets/QAction>

#include <algorithm>
#include <unordered_set>
#include <vector>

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

PyTypeObject* actionType()
{
    return QtWidgetsTypes[SBK_QACTION_IDX];
}

// How one element crosses: actions by pointer, strings and variants by value.
struct ActionElement
{
    using Type = QAction*;

    static PyObject* toPython(QAction* action)
    {
        return Shiboken::Conversions::pointerToPython(sbkType(QtWidgetsTypes, SBK_QACTION_IDX), action);
    }

    // False, with a TypeError pending, for an item the check would have
    // refused: reading it as a wrapper would touch memory it does not have.
    static bool toCpp(PyObject* item, QAction** out)
    {
        if (item != Py_None && !PyObject_TypeCheck(item, actionType())) {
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

    static SbkConverter* converter() { return QtCoreTypeConverters[ConverterIndex]; }

    // Takes a copy: the runtime converts from a value of this function's own.
    static PyObject* toPython(T copy) { return Shiboken::Conversions::copyToPython(converter(), &copy); }

    static bool toCpp(PyObject* item, T* out)
    {
        if constexpr (ConverterIndex == SBK_QVARIANT_IDX) {
            if (!variantNestingAllowed(item))
                return false;
        }
        Shiboken::Conversions::pythonToCppCopy(converter(), item, out);
        return true;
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

template <typename Element>
PyObject* listToPython(const void* cppIn, const char* container)
{
    const auto& list = *static_cast<const QList<typename Element::Type>*>(cppIn);
    PyObject* pyOut = PyList_New(static_cast<Py_ssize_t>(list.size()));
    if (!pyOut)
        return nullptr;
    int index = 0;
    for (const typename Element::Type& element : list) {
        PyObject* pyElement = Element::toPython(element);
        if (!pyElement)
            return dropPartial(pyOut, container);
        PyList_SET_ITEM(pyOut, static_cast<Py_ssize_t>(index), pyElement);
        ++index;
    }
    return pyOut;
}

// True when pyIn is a sequence whose every item passes `accepts`, the test
// the runtime's checkSequenceTypes (item type) and convertibleSequenceTypes
// (item convertibility) apply. Unlike those, a sequence whose length or an
// item cannot be read is refused, and the error that reading raised is
// cleared: a check answers without leaving an error behind, and the
// runtime's versions would read through the null item.
template <typename Accepts>
bool sequenceItemsPass(PyObject* pyIn, Accepts accepts)
{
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
        if (!accepts(item.object()))
            return false;
    }
    return true;
}

template <typename Element>
bool convertibleItems(PyObject* pyIn)
{
    return sequenceItemsPass(pyIn, [](PyObject* item) {
        return Shiboken::Conversions::isPythonToCppConvertible(Element::converter(), item) != nullptr;
    });
}

// The length is asked again before each item, so a sequence that changes
// size while it is read is followed to its current end. An item that cannot
// be fetched ends the conversion with the error left pending. A plain list
// (the common case) is read directly, as the sequence protocol would read
// it, without the protocol's indirections.
template <typename Element>
void listFromPython(PyObject* pyIn, void* cppOut)
{
    auto& list = *static_cast<QList<typename Element::Type>*>(cppOut);
    const bool plainList = PyList_CheckExact(pyIn);
    for (Py_ssize_t index = 0; index < (plainList ? PyList_GET_SIZE(pyIn) : PySequence_Size(pyIn)); ++index) {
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

} // namespace

PyObject* QListQActionPtr_toPython(const void* cppIn)
{
    return listToPython<ActionElement>(cppIn, "QList<QAction*>");
}

void QListQActionPtr_fromPython(PyObject* pyIn, void* cppOut)
{
    listFromPython<ActionElement>(pyIn, cppOut);
}

PythonToCppFunc QListQActionPtr_isConvertible(PyObject* pyIn)
{
    if (sequenceItemsPass(pyIn, [](PyObject* item) { return PyObject_TypeCheck(item, actionType()) != 0; }))
        return QListQActionPtr_fromPython;
    return nullptr;
}

PyObject* QListQVariant_toPython(const void* cppIn)
{
    return listToPython<VariantElement>(cppIn, "QList<QVariant>");
}

void QListQVariant_fromPython(PyObject* pyIn, void* cppOut)
{
    listFromPython<VariantElement>(pyIn, cppOut);
}

PythonToCppFunc QListQVariant_isConvertible(PyObject* pyIn)
{
    if (convertibleItems<VariantElement>(pyIn))
        return QListQVariant_fromPython;
    return nullptr;
}

PyObject* QListQString_toPython(const void* cppIn)
{
    return listToPython<StringElement>(cppIn, "QList<QString>");
}

void QListQString_fromPython(PyObject* pyIn, void* cppOut)
{
    listFromPython<StringElement>(pyIn, cppOut);
}

PythonToCppFunc QListQString_isConvertible(PyObject* pyIn)
{
    if (convertibleItems<StringElement>(pyIn))
        return QListQString_fromPython;
    return nullptr;
}

// Entries go to Python in the map's ascending key order. A key or value that
// cannot be converted, or a pair the dictionary cannot store, drops the
// dictionary and leaves the error pending.
PyObject* QMapQStringQVariant_toPython(const void* cppIn)
{
    const auto& map = *static_cast<const QMap<QString, QVariant>*>(cppIn);
    PyObject* pyOut = PyDict_New();
    if (!pyOut)
        return nullptr;
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
        Shiboken::AutoDecRef key(StringElement::toPython(entry.key()));
        if (key.isNull())
            return dropPartial(pyOut, "QMap<QString,QVariant>");
        Shiboken::AutoDecRef value(VariantElement::toPython(entry.value()));
        if (value.isNull() || PyDict_SetItem(pyOut, key, value) < 0)
            return dropPartial(pyOut, "QMap<QString,QVariant>");
    }
    return pyOut;
}

// Pairs are inserted in the dictionary's own order with QMap::insert: an
// equal key already in the map keeps its stored key and takes the new value.
void QMapQStringQVariant_fromPython(PyObject* pyIn, void* cppOut)
{
    auto& map = *static_cast<QMap<QString, QVariant>*>(cppOut);
    Py_ssize_t position = 0;
    PyObject* pyKey;
    PyObject* pyValue;
    while (PyDict_Next(pyIn, &position, &pyKey, &pyValue)) {
        QString key;
        StringElement::toCpp(pyKey, &key);
        QVariant value;
        if (!VariantElement::toCpp(pyValue, &value))
            return;
        map.insert(key, value);
    }
}

PythonToCppFunc QMapQStringQVariant_isConvertible(PyObject* pyIn)
{
    if (Shiboken::Conversions::convertibleDictTypes(StringElement::converter(), false,
                                                    VariantElement::converter(), false, pyIn))
        return QMapQStringQVariant_fromPython;
    return nullptr;
}
