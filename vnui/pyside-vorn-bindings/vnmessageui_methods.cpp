// Methods and attributes of VnMessageUI: clearLog, saveLog, customMenu,
// _theLog, _theClearAction.
#include "vnmessageui_methods.h"

#include "field_watch.h"
#include "vnmessageui_module.h"

#include <vnmessageui_arguments.h>

#include <VnMessageUI.h>

#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtWidgets/QAction>
#include <QtWidgets/QTextEdit>


namespace {

// The VnMessageUI behind self for a member that must run in the GUI thread
// (its dotted name), or null with the error pending.
::VnMessageUI* guiSelf(PyObject* self, const char* member)
{
    return vnui::requireGuiThread(member) ? VnMessageUI_cppSelf(self) : nullptr;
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

// One public pointer field of the host class, as a Python attribute.
template <typename T>
struct FieldAttribute
{
    T* ::VnMessageUI::*field;
    vnui::FieldSlot slot;
    const char* name;     // attribute name and key of the kept reference
    const char* typeName; // the Qt class, as the wrong-type message names it
    const char* member;   // the dotted name errors give
    int typeIndex;        // in QtWidgetsTypes
};

const FieldAttribute<QTextEdit> theLog{&::VnMessageUI::_theLog, vnui::LogField, "_theLog", "QTextEdit",
                                       "VnMessageUI.VnMessageUI._theLog", SBK_QTEXTEDIT_IDX};
const FieldAttribute<QAction> theClearAction{&::VnMessageUI::_theClearAction, vnui::ClearActionField,
                                             "_theClearAction", "QAction",
                                             "VnMessageUI.VnMessageUI._theClearAction", SBK_QACTION_IDX};

template <typename T>
PyObject* getField(PyObject* self, const FieldAttribute<T>& attribute)
{
    ::VnMessageUI* widget = VnMessageUI_cppSelf(self);
    if (!widget)
        return nullptr;
    widget->watchFields(); // C++ may have stored a new object since
    T* value = widget->*attribute.field;
    PyObject* result = Shiboken::Conversions::pointerToPython(sbkType(QtWidgetsTypes, attribute.typeIndex), value);
    if (result)
        vnui::holdFieldObject(widget, attribute.slot, value, result);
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
    vnui::holdFieldObject(widget, attribute.slot, target, value);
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
