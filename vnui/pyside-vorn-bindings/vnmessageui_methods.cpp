// Methods and attributes of VnMessageUI: clearLog, saveLog, customMenu,
// _theLog, _theClearAction.
#include "vnmessageui_module.h"

#include <vnmessageui_arguments.h>

#include <VnMessageUI.h>

#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtWidgets/QAction>
#include <QtWidgets/QTextEdit>

#include <mutex>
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

enum FieldSlot { LogField, ClearActionField, FieldCount };

struct WidgetGuards
{
    QObject* watched[FieldCount] = {};
    QMetaObject::Connection fieldGone[FieldCount];
};

// Guards are set under the interpreter lock but dropped from the destroying
// thread, which need not hold it.
std::mutex guardsMutex;
std::unordered_map<const ::VnMessageUI*, WidgetGuards>& guards()
{
    static std::unordered_map<const ::VnMessageUI*, WidgetGuards> map;
    return map;
}

void dropGuards(const ::VnMessageUI* widget)
{
    std::lock_guard<std::mutex> lock(guardsMutex);
    auto found = guards().find(widget);
    if (found == guards().end())
        return;
    for (const QMetaObject::Connection& connection : found->second.fieldGone)
        QObject::disconnect(connection);
    guards().erase(found);
}

// Makes field slot of widget (member `field`) watch target; null watches nothing.
template <typename T>
void guardField(::VnMessageUI* widget, FieldSlot slot, T* ::VnMessageUI::*field, T* target)
{
    std::lock_guard<std::mutex> lock(guardsMutex);
    auto [entry, added] = guards().try_emplace(widget);
    WidgetGuards& state = entry->second;
    if (added)
        QObject::connect(widget, &QObject::destroyed, [widget] { dropGuards(widget); });
    // Already watching this object (a connection drops when its sender dies,
    // so a new object at a freed object's address is watched afresh).
    if (target && state.watched[slot] == target && state.fieldGone[slot])
        return;
    QObject::disconnect(state.fieldGone[slot]);
    state.watched[slot] = target;
    state.fieldGone[slot] = QMetaObject::Connection();
    if (!target)
        return;
    // Direct: the field must be null before the object's memory is freed,
    // whichever thread destroys it.
    state.fieldGone[slot] = QObject::connect(
        target, &QObject::destroyed, widget,
        [widget, field, target] {
            if (widget->*field == target)
                widget->*field = nullptr;
        },
        Qt::DirectConnection);
}

// One public pointer field of the host class, as a Python attribute.
template <typename T>
struct FieldAttribute
{
    T* ::VnMessageUI::*field;
    FieldSlot slot;
    const char* name;     // attribute name and key of the kept reference
    const char* typeName; // the Qt class, as the wrong-type message names it
    int typeIndex;        // in QtWidgetsTypes
};

const FieldAttribute<QTextEdit> theLog{&::VnMessageUI::_theLog, LogField, "_theLog", "QTextEdit",
                                       SBK_QTEXTEDIT_IDX};
const FieldAttribute<QAction> theClearAction{&::VnMessageUI::_theClearAction, ClearActionField,
                                             "_theClearAction", "QAction", SBK_QACTION_IDX};

template <typename T>
PyObject* getField(PyObject* self, const FieldAttribute<T>& attribute)
{
    ::VnMessageUI* widget = cppSelf(self);
    if (!widget)
        return nullptr;
    T* value = widget->*attribute.field;
    // Python may take over what it reads (setParent(None), then drop it):
    // from now on the field follows that object's lifetime too.
    guardField(widget, attribute.slot, attribute.field, value);
    return Shiboken::Conversions::pointerToPython(sbkType(QtWidgetsTypes, attribute.typeIndex), value);
}

template <typename T>
int setField(PyObject* self, PyObject* value, const FieldAttribute<T>& attribute)
{
    ::VnMessageUI* widget = cppSelf(self);
    if (!widget)
        return -1;
    if (!value) {
        PyErr_Format(PyExc_TypeError, "'%s' may not be deleted", attribute.name);
        return -1;
    }
    // An object whose C++ side is gone would leave the field dangling.
    T* target = nullptr;
    if (!vnui::pointerArgument(value, sbkType(QtWidgetsTypes, attribute.typeIndex), true, &target, [&attribute] {
            PyErr_Format(PyExc_TypeError, "wrong type attributed to '%s', '%s' or convertible type expected",
                         attribute.name, attribute.typeName);
        }))
        return -1;
    widget->*attribute.field = target;
    guardField(widget, attribute.slot, attribute.field, target);
    Shiboken::Object::keepReference(reinterpret_cast<SbkObject*>(self), attribute.name, value, false);
    return 0;
}

PyObject* VnMessageUI_clearLog(PyObject* self, PyObject*)
{
    ::VnMessageUI* widget = cppSelf(self);
    if (!widget)
        return nullptr;
    return callHost([widget] { widget->clearLog(); });
}

PyObject* VnMessageUI_saveLog(PyObject* self, PyObject*)
{
    ::VnMessageUI* widget = cppSelf(self);
    if (!widget)
        return nullptr;
    return callHost([widget] { widget->saveLog(); });
}

PyObject* VnMessageUI_customMenu(PyObject* self, PyObject* arg)
{
    ::VnMessageUI* widget = cppSelf(self);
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
