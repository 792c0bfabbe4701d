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
#include <initializer_list>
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
// Field guards. A field may point at an object the widget does not own (a
// QTextEdit made in Python, an object read from the field and deleted
// since). So that it never points at a destroyed object, each object set or
// read through the binding is watched: the field becomes null when it goes
// (the host treats a null view or action as "none"). One connection per
// field; a widget's connections go when the widget is destroyed.
//
// The Python object of a host-made field object (a plain wrapper, not one
// Python made) is held here while the field points at it: it lives with the
// widget's C++ object, as the children PySide2's accessors return live with
// their parent, and not with whichever Python object of the widget read it
// (a host-made widget's Python object may be a temporary). Without that the
// wrapper would die at once and take the wrappers PySide2 hangs under it
// (its scroll bar, its document) with it. When the field's object is
// destroyed its Python object is invalidated and taken out of any Python
// parent's children: nothing else does that for a wrapper Python did not
// make, and a child record left behind is released again, through the freed
// object, when that parent's Python object goes.

enum FieldSlot { LogField, ClearActionField, FieldCount };

struct WidgetGuards
{
    QObject* watched[FieldCount] = {};
    QMetaObject::Connection fieldGone[FieldCount];
    PyObject* held[FieldCount] = {}; // owned references, released under the interpreter lock
};

// Guards are set under the interpreter lock but dropped from the destroying
// thread, which need not hold it. The mutex is never held while the
// interpreter lock is taken.
std::mutex guardsMutex;
std::unordered_map<const ::VnMessageUI*, WidgetGuards>& guards()
{
    static std::unordered_map<const ::VnMessageUI*, WidgetGuards> map;
    return map;
}

// Releases Python references taken by the guards, from whatever thread; at
// interpreter exit they are left alone.
void releaseHeld(std::initializer_list<PyObject*> held)
{
    if (std::all_of(held.begin(), held.end(), [](PyObject* obj) { return !obj; }) || !Py_IsInitialized())
        return;
    Shiboken::GilState gil;
    for (PyObject* obj : held)
        Py_XDECREF(obj);
}

// The object at `gone` is being destroyed: its Python object, if it has one
// that Python did not make, is marked invalid and leaves its Python parent.
// A wrapper Python made does that itself, in its C++ destructor.
void detachPythonObject(void* gone, PyObject* held)
{
    if (!Py_IsInitialized())
        return;
    Shiboken::GilState gil;
    if (SbkObject* wrapper = Shiboken::BindingManager::instance().retrieveWrapper(gone)) {
        if (!Shiboken::Object::hasCppWrapper(wrapper)) {
            Shiboken::AutoDecRef alive(reinterpret_cast<PyObject*>(wrapper));
            Py_INCREF(wrapper);
            Shiboken::Object::invalidate(wrapper);
            Shiboken::Object::removeParent(wrapper, false);
        }
    }
    Py_XDECREF(held);
}

void dropGuards(const ::VnMessageUI* widget)
{
    PyObject* held[FieldCount] = {};
    {
        std::lock_guard<std::mutex> lock(guardsMutex);
        auto found = guards().find(widget);
        if (found == guards().end())
            return;
        for (const QMetaObject::Connection& connection : found->second.fieldGone)
            QObject::disconnect(connection);
        std::copy(std::begin(found->second.held), std::end(found->second.held), held);
        guards().erase(found);
    }
    releaseHeld({held[LogField], held[ClearActionField]});
}

// The reference held for field slot of widget while it watches `gone`, taken
// out of the guards (the watch ends with the object).
PyObject* takeHeld(const ::VnMessageUI* widget, FieldSlot slot, const QObject* gone)
{
    std::lock_guard<std::mutex> lock(guardsMutex);
    auto found = guards().find(widget);
    if (found == guards().end() || found->second.watched[slot] != gone)
        return nullptr;
    found->second.watched[slot] = nullptr;
    return std::exchange(found->second.held[slot], nullptr);
}

// Makes field slot of widget (member `field`) watch target, whose Python
// object is pyTarget (null when Python has none at hand); a null target
// watches nothing. Runs under the interpreter lock.
template <typename T>
void guardField(::VnMessageUI* widget, FieldSlot slot, T* ::VnMessageUI::*field, T* target, PyObject* pyTarget)
{
    // Only a plain wrapper of a C++-made object is held: what Python made is
    // held by its maker or by the setter's kept reference.
    PyObject* toHold = target && pyTarget && Shiboken::Object::checkType(pyTarget)
            && !Shiboken::Object::hasCppWrapper(reinterpret_cast<SbkObject*>(pyTarget))
        ? pyTarget
        : nullptr;
    PyObject* released = nullptr;
    {
        std::lock_guard<std::mutex> lock(guardsMutex);
        auto [entry, added] = guards().try_emplace(widget);
        WidgetGuards& state = entry->second;
        if (added)
            QObject::connect(widget, &QObject::destroyed, [widget] { dropGuards(widget); });
        // Already watching this object (a connection drops when its sender
        // dies, so a new object at a freed object's address is watched afresh).
        const bool watching = target && state.watched[slot] == target && state.fieldGone[slot];
        if ((pyTarget || !watching) && state.held[slot] != toHold) {
            Py_XINCREF(toHold);
            released = std::exchange(state.held[slot], toHold);
        }
        if (!watching) {
            QObject::disconnect(state.fieldGone[slot]);
            state.watched[slot] = target;
            state.fieldGone[slot] = QMetaObject::Connection();
            // Direct: the field must be null before the object's memory is
            // freed, whichever thread destroys it.
            if (target)
                state.fieldGone[slot] = QObject::connect(
                    target, &QObject::destroyed, widget,
                    [widget, field, target, slot] {
                        if (widget->*field == target)
                            widget->*field = nullptr;
                        detachPythonObject(target, takeHeld(widget, slot, target));
                    },
                    Qt::DirectConnection);
        }
    }
    Py_XDECREF(released);
}

} // namespace

void guardFields(::VnMessageUI* widget)
{
    guardField(widget, LogField, &::VnMessageUI::_theLog, widget->_theLog, nullptr);
    guardField(widget, ClearActionField, &::VnMessageUI::_theClearAction, widget->_theClearAction, nullptr);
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
    T* value = widget->*attribute.field;
    PyObject* result = Shiboken::Conversions::pointerToPython(sbkType(QtWidgetsTypes, attribute.typeIndex), value);
    // Python may take over what it reads (setParent(None), then drop it):
    // from now on the field follows that object's lifetime too.
    if (result)
        guardField(widget, attribute.slot, attribute.field, value, result);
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
    guardField(widget, attribute.slot, attribute.field, target, value);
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
