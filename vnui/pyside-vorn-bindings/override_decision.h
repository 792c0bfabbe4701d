// The override look-up's own decision, from the instance dict and the
// interpreter's type look-up, for the shapes that can be decided exactly
// (override_lookup.cpp leaves the rest to getOverride). A header of its own
// so that the look-up test can ask it alone.
#pragma once

#include "override_lookup.h"
#include "vnmessageui_module.h"

#include <sbkstring.h>

namespace dispatch {

namespace detail {

// PySide2's attribute hook of QObject types: VnMessageUI and its Python
// subclasses have it unless one of their classes defines __getattr__ or
// __getattribute__.
inline getattrofunc qobjectAttributeHook()
{
    return QtCoreTypes[SBK_QOBJECT_IDX]->tp_getattro;
}

// The interned name, made and kept as getOverride makes and keeps it when no
// feature selection is active.
inline PyObject* plainName(Site& site)
{
    if (!site.nameCache[0])
        site.nameCache[0] = Shiboken::String::getSnakeCaseName(site.name(), false);
    return site.nameCache[0];
}

// What `dict` holds under the interned `name`, or null, as PyDict_GetItem
// answers it, by the name's cached hash. Called with no error pending.
inline PyObject* heldUnder(PyObject* dict, PyObject* name)
{
    Py_hash_t hash = reinterpret_cast<PyASCIIObject*>(name)->hash;
    if (hash == -1)
        hash = PyObject_Hash(name);
    PyObject* held = _PyDict_GetItem_KnownHash(dict, name, hash);
    if (!held && PyErr_Occurred())
        PyErr_Clear(); // a failing key comparison or a non-dict: PyDict_GetItem's "not there"
    return held;
}

// Whether a class of `mro` from `begin` up to `end` holds something other
// than `function` under the name.
inline bool holdsAnother(PyObject* mro, Py_ssize_t begin, Py_ssize_t end, PyObject* name, PyObject* function)
{
    for (Py_ssize_t i = begin; i < end; ++i) {
        PyObject* dict = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))->tp_dict;
        PyObject* held = dict ? heldUnder(dict, name) : nullptr;
        if (held && held != function)
            return true;
    }
    return false;
}

// getOverride's test of a bound Python function: it overrides when some
// class of the MRO after the object's own type, `object` excluded, holds
// something else under the name. The MRO mostly ends with VnMessageUI's own;
// that tail's first holder of the name is then asked of the interpreter's
// cached type look-up on VnMessageUI instead of class by class (`object`,
// also in the tail, holds none of the overridable names and takes no new ones).
inline bool someBaseHoldsAnother(PyTypeObject* type, PyObject* name, PyObject* function)
{
    PyObject* mro = type->tp_mro;
    const Py_ssize_t last = PyTuple_GET_SIZE(mro) - 1;
    auto* binding = reinterpret_cast<PyTypeObject*>(VnMessageUIType());
    const Py_ssize_t tail = last + 1 - PyTuple_GET_SIZE(binding->tp_mro);
    if (tail < 1 || PyTuple_GET_ITEM(mro, tail) != reinterpret_cast<PyObject*>(binding))
        return holdsAnother(mro, 1, last, name, function);
    if (holdsAnother(mro, 1, tail, name, function))
        return true;
    PyObject* first = _PyType_Lookup(binding, name);
    if (first != function)
        return first != nullptr;
    return holdsAnother(mro, tail, last, name, function); // past the function itself
}

// The part of the look-up that decides without getOverride: false, with
// `out` untouched, for every shape it leaves to getOverride. Inline in
// findOverride: a look-up on every call of every override pays for each
// call and return. `provable` as for findOverride.
[[gnu::always_inline]] inline bool decide(Site& site, const void* cppSelf, Override& out, bool* provable)
{
    static Shiboken::BindingManager& bindings = Shiboken::BindingManager::instance();
    SbkObject* wrapper = bindings.retrieveWrapper(cppSelf);
    auto* pySelf = reinterpret_cast<PyObject*>(wrapper);
    // No Python object, or one that is being destroyed: no override.
    if (!wrapper || Py_REFCNT(pySelf) == 0)
        return true;
    PyTypeObject* type = Py_TYPE(pySelf);
    // The feature selection for the calling code, as getOverride applies it
    // first; with any feature selected, names and dicts differ.
    SbkObjectType_UpdateFeature(type);
    if (SbkObjectType_GetReserved(type) != 0 || type->tp_getattro != qobjectAttributeHook())
        return false;

    PyObject* name = plainName(site);
    if (wrapper->ob_dict) {
        if (PyObject* entry = heldUnder(wrapper->ob_dict, name)) {
            Py_INCREF(entry);
            out = Override(entry, nullptr);
            if (provable)
                *provable = true;
            return true;
        }
    }
    // The attribute hook binds a plain function found through the type to
    // the object; it hands on the binding's own method as a built-in method,
    // which is no override. Every other kind of attribute is left alone.
    PyObject* attribute = _PyType_Lookup(type, name);
    if (!attribute)
        return false;
    if (Py_IS_TYPE(attribute, &PyFunction_Type)) {
        // Held while the class dicts are read: a key comparison there may run Python.
        Py_INCREF(attribute);
        if (someBaseHoldsAnother(type, name, attribute)) {
            Py_INCREF(pySelf);
            out = Override(attribute, pySelf);
        } else {
            Py_DECREF(attribute);
        }
        if (provable)
            *provable = true;
        return true;
    }
    // A method descriptor of another class fails to bind, with an error. The
    // binding's own are QWidget's and QObject's, bases of every VnMessageUI.
    if (!Py_IS_TYPE(attribute, &PyMethodDescr_Type))
        return false;
    PyTypeObject* owner = PyDescr_TYPE(attribute);
    const bool binding = owner == QtWidgetsTypes[SBK_QWIDGET_IDX] || owner == QtCoreTypes[SBK_QOBJECT_IDX]
        || PyObject_TypeCheck(pySelf, owner);
    if (binding && provable)
        *provable = true;
    return binding;
}

} // namespace detail

} // namespace dispatch
