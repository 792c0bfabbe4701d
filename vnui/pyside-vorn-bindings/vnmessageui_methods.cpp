// Methods and attributes of VnMessageUI: clearLog, saveLog, customMenu,
// _theLog, _theClearAction.
#include "vnmessageui_module.h"

#include <vnmessageui_arguments.h>

#include <VnMessageUI.h>

#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtWidgets/QAction>
#include <QtWidgets/QTextEdit>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <utility>
#include <unordered_map>

namespace {

// The VnMessageUI behind self, or null with the runtime's error pending when
// its C++ object is gone or was never made.
::VnMessageUI* cppSelf(PyObject* self)
{
    if (!Shiboken::Object::isValid(self))
        return nullptr;
    return reinterpret_cast<::VnMessageUI*>(Shiboken::Conversions::cppPointer(
        reinterpret_cast<PyTypeObject*>(VnMessageUIType()), reinterpret_cast<SbkObject*>(self)));
}

// The VnMessageUI behind self for a member that must run in the GUI thread
// (its dotted name), or null with the error pending.
::VnMessageUI* guiSelf(PyObject* self, const char* member)
{
    return vnui::requireGuiThread(member) ? cppSelf(self) : nullptr;
}

// Runs a host member with the interpreter lock released, unless an error is
// already pending; answers None or the pending error.
template <typename HostCall>
PyObject* callHost(HostCall call)
{
    if (!PyErr_Occurred()) {
        PyThreadState* saved = PyEval_SaveThread();
        call();
        PyEval_RestoreThread(saved);
    }
    if (PyErr_Occurred())
        return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Python objects of field objects. The widget itself nulls a field whose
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

enum FieldSlot { LogField, ClearActionField, FieldCount };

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

// Field slot of widget points at object, whose Python object is python:
// hold that if it is a plain wrapper, and let go of what was held before.
// Runs under the interpreter lock.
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

} // namespace

void initFieldWatch()
{
    ::VnMessageUI::setFieldReleaseHandler(fieldReleased);
}

namespace {

// One public pointer field of the host class, as a Python attribute.
template <typename T>
struct FieldAttribute
{
    T* ::VnMessageUI::*field;
    FieldSlot slot;
    const char* name;     // attribute name and key of the kept reference
    const char* typeName; // the Qt class, as the wrong-type message names it
    const char* member;   // the dotted name errors give
    int typeIndex;        // in QtWidgetsTypes
};

const FieldAttribute<QTextEdit> theLog{&::VnMessageUI::_theLog, LogField, "_theLog", "QTextEdit",
                                       "VnMessageUI.VnMessageUI._theLog", SBK_QTEXTEDIT_IDX};
const FieldAttribute<QAction> theClearAction{&::VnMessageUI::_theClearAction, ClearActionField,
                                             "_theClearAction", "QAction",
                                             "VnMessageUI.VnMessageUI._theClearAction", SBK_QACTION_IDX};

template <typename T>
PyObject* getField(PyObject* self, const FieldAttribute<T>& attribute)
{
    ::VnMessageUI* widget = cppSelf(self);
    if (!widget)
        return nullptr;
    widget->watchFields(); // C++ may have stored a new object since
    T* value = widget->*attribute.field;
    PyObject* result = Shiboken::Conversions::pointerToPython(sbkType(QtWidgetsTypes, attribute.typeIndex), value);
    if (result)
        holdFieldObject(widget, attribute.slot, value, result);
    return result;
}

template <typename T>
int setField(PyObject* self, PyObject* value, const FieldAttribute<T>& attribute)
{
    ::VnMessageUI* widget = guiSelf(self, attribute.member);
    if (!widget)
        return -1;
    if (!value) {
        PyErr_Format(PyExc_TypeError, "'%s' may not be deleted", attribute.name);
        return -1;
    }
    // Refused as well: an object whose C++ side is gone, which would leave
    // the field dangling.
    T* target = nullptr;
    if (!vnui::pointerArgument(value, sbkType(QtWidgetsTypes, attribute.typeIndex), true, &target, [&attribute] {
            PyErr_Format(PyExc_TypeError, "wrong type attributed to '%s', '%s' or convertible type expected",
                         attribute.name, attribute.typeName);
        }))
        return -1;
    widget->*attribute.field = target;
    widget->watchFields();
    holdFieldObject(widget, attribute.slot, target, value);
    Shiboken::Object::keepReference(reinterpret_cast<SbkObject*>(self), attribute.name, value, false);
    return 0;
}

PyObject* VnMessageUI_clearLog(PyObject* self, PyObject*)
{
    ::VnMessageUI* widget = guiSelf(self, "VnMessageUI.VnMessageUI.clearLog");
    if (!widget)
        return nullptr;
    return callHost([widget] { widget->clearLog(); });
}

PyObject* VnMessageUI_saveLog(PyObject* self, PyObject*)
{
    ::VnMessageUI* widget = guiSelf(self, "VnMessageUI.VnMessageUI.saveLog");
    if (!widget)
        return nullptr;
    return callHost([widget] { widget->saveLog(); });
}

PyObject* VnMessageUI_customMenu(PyObject* self, PyObject* arg)
{
    ::VnMessageUI* widget = guiSelf(self, "VnMessageUI.VnMessageUI.customMenu");
    if (!widget)
        return nullptr;
    SbkObjectType* pointType = sbkType(QtCoreTypes, SBK_QPOINT_IDX);
    PythonToCppFunc toCpp = vnui::argumentConversion(arg, pointType, vnui::ArgumentForm::Reference, [arg] {
        Shiboken::setErrorAboutWrongArguments(arg, "VnMessageUI.VnMessageUI.customMenu", nullptr);
    });
    if (!toCpp)
        return nullptr;
    // A QPoint argument is passed on as the very object it wraps; other
    // convertible values build a local one.
    QPoint built;
    QPoint* pos = &built;
    if (Shiboken::Conversions::isImplicitConversion(pointType, toCpp))
        toCpp(arg, &built);
    else
        toCpp(arg, &pos);
    return callHost([widget, pos] { widget->customMenu(*pos); });
}

PyObject* VnMessageUI_get_theLog(PyObject* self, void*)
{
    return getField(self, theLog);
}

PyObject* VnMessageUI_get_theClearAction(PyObject* self, void*)
{
    return getField(self, theClearAction);
}

int VnMessageUI_set_theLog(PyObject* self, PyObject* value, void*)
{
    return setField(self, value, theLog);
}

int VnMessageUI_set_theClearAction(PyObject* self, PyObject* value, void*)
{
    return setField(self, value, theClearAction);
}

} // namespace

PyMethodDef VnMessageUI_methods[] = {
    {"clearLog", reinterpret_cast<PyCFunction>(VnMessageUI_clearLog), METH_NOARGS, nullptr},
    {"customMenu", reinterpret_cast<PyCFunction>(VnMessageUI_customMenu), METH_O, nullptr},
    {"saveLog", reinterpret_cast<PyCFunction>(VnMessageUI_saveLog), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}
};

PyGetSetDef VnMessageUI_getsets[] = {
    {const_cast<char*>("_theLog"), VnMessageUI_get_theLog, VnMessageUI_set_theLog, nullptr, nullptr},
    {const_cast<char*>("_theClearAction"), VnMessageUI_get_theClearAction,
     VnMessageUI_set_theClearAction, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}
};
