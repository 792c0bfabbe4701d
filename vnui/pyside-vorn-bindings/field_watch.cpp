// The lifetime watch of the widget's fields _theLog and _theClearAction: the
// Python objects of their objects. The widget itself nulls a field whose
// object is destroyed (VnMessageUI::watchFields), whichever way it was
// made or reached. What the binding adds: the Python object of a host-made
// field object (a plain wrapper, not one Python made) is held while the
// field points at it: it lives with the widget's C++ object, as the
// children PySide2's accessors return live with their parent, and not with
// whichever Python object of the widget read it (a host-made widget's
// Python object may be a temporary). Without that the wrapper would die at
// once and take the wrappers PySide2 hangs under it (its scroll bar, its
// document) with it. The widget says when a field lets go of an object; the
// reference goes then, and when the object is being destroyed its Python
// object is invalidated and taken out of any Python parent's children:
// nothing else does that for a wrapper Python did not make, and a child
// record left behind is released again, through the freed object, when that
// parent's Python object goes.

#include "field_watch.h"

#include <VnMessageUI.h>

#include <autodecref.h>
#include <basewrapper.h>
#include <bindingmanager.h>
#include <gilstate.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace vnui {

namespace {

struct HeldObject
{
    QObject* object = nullptr;
    PyObject* python = nullptr; // owned, released under the interpreter lock
};

using HeldFields = std::array<HeldObject, FieldCount>;

// Filled under the interpreter lock, emptied from whichever thread a field
// lets go in, which need not hold it. The mutex is never held while the
// interpreter lock is taken.
std::mutex heldMutex;
std::unordered_map<const ::VnMessageUI*, HeldFields>& heldObjects()
{
    static std::unordered_map<const ::VnMessageUI*, HeldFields> map;
    return map;
}

bool holdsNothing(const HeldFields& held)
{
    return std::all_of(held.begin(), held.end(), [](const HeldObject& entry) { return !entry.python; });
}

// The object at `gone` is being destroyed: its Python object, if it has one
// that Python did not make, is marked invalid and leaves its Python parent.
// A wrapper Python made does that itself, in its C++ destructor. Runs under
// the interpreter lock.
void detachPythonObject(void* gone)
{
    SbkObject* wrapper = Shiboken::BindingManager::instance().retrieveWrapper(gone);
    if (!wrapper || Shiboken::Object::hasCppWrapper(wrapper))
        return;
    Shiboken::AutoDecRef alive(reinterpret_cast<PyObject*>(wrapper));
    Py_INCREF(wrapper);
    Shiboken::Object::invalidate(wrapper);
    Shiboken::Object::removeParent(wrapper, false);
}

// The widget's handler: a field of widget let go of object.
void fieldReleased(::VnMessageUI* widget, QObject* object, bool destroyed)
{
    PyObject* released[FieldCount] = {};
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        auto found = heldObjects().find(widget);
        if (found == heldObjects().end())
            return;
        for (std::size_t slot = 0; slot < FieldCount; ++slot) {
            HeldObject& held = found->second[slot];
            if (held.object == object)
                released[slot] = std::exchange(held, HeldObject()).python;
        }
        if (holdsNothing(found->second))
            heldObjects().erase(found);
    }
    // At interpreter exit the references are left alone.
    if (std::all_of(std::begin(released), std::end(released), [](PyObject* obj) { return !obj; })
        || !Py_IsInitialized())
        return;
    Shiboken::GilState gil;
    if (destroyed)
        detachPythonObject(object);
    for (PyObject* obj : released)
        Py_XDECREF(obj);
}

// The widget is being destroyed: a Python object Python did not make is
// marked invalid now, under the interpreter lock, while the widget is still
// whole, as a wrapper Python made is by its own destructor. A thread that
// holds the lock and is in the widget (logging into it) finishes first; none
// reaches it afterwards. Otherwise the object would stay valid until
// QObject's destructor, after the widget's own parts are gone. Only the
// object itself: Shiboken::Object::invalidate would take its Python
// children along, among them the shared wrapper of the class's
// staticMetaObject once metaObject() was read.
void widgetDestroyed(::VnMessageUI* widget)
{
    if (!Py_IsInitialized())
        return;
    Shiboken::GilState gil;
    if (SbkObject* wrapper = Shiboken::BindingManager::instance().retrieveWrapper(widget))
        Shiboken::Object::setValidCpp(wrapper, false);
}

} // namespace

void holdFieldObject(const ::VnMessageUI* widget, FieldSlot slot, QObject* object, PyObject* python)
{
    // What Python made is held by its maker or by the setter's kept reference.
    PyObject* toHold = object && Shiboken::Object::checkType(python)
            && !Shiboken::Object::hasCppWrapper(reinterpret_cast<SbkObject*>(python))
        ? python
        : nullptr;
    PyObject* released = nullptr;
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        auto found = heldObjects().find(widget);
        if (found == heldObjects().end()) {
            if (!toHold)
                return;
            found = heldObjects().try_emplace(widget).first;
        }
        HeldObject& held = found->second[slot];
        if (held.python == toHold)
            return;
        Py_XINCREF(toHold);
        released = std::exchange(held.python, toHold);
        held.object = toHold ? object : nullptr;
        if (holdsNothing(found->second))
            heldObjects().erase(found);
    }
    Py_XDECREF(released);
}

void initFieldWatch()
{
    ::VnMessageUI::setFieldReleaseHandler(fieldReleased);
    ::VnMessageUI::setDestructionHandler(widgetDestroyed);
}

} // namespace vnui
