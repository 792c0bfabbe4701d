// vnhost functions that hand host-made widgets to Python and take them back:
// identity, C++ deletion, and conversion through PySide2's base converters.
#include "vnhost_common.h"

#include <VnMessageUI.h>

#include <QtGui/QPaintDevice>

#include <cstdint>
#include <set>
#include <string>
#include <typeinfo>

namespace {

// Widgets the host made without a parent; the host owns them.
std::set<::VnMessageUI*>& hostOwned()
{
    // Built on the first call. The set holds bare pointers and deletes nothing itself: an entry
    // leaves only when its widget's destroyed signal fires.
    static std::set<::VnMessageUI*> widgets;
    return widgets;
}

// Every argument is checked before the widget is created, so a refused call leaves no
// half-registered widget behind.
PyObject* make_widget(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"parent", "handed_as", nullptr};
    // This local hides the function vnhost::parentArg, which is why the call below has to be
    // qualified.
    PyObject* parentArg = Py_None;
    const char* handedAs = "VnMessageUI";
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|Os:make_widget", const_cast<char**>(keywords),
                                     &parentArg, &handedAs))
        return nullptr;
    // Copied into a std::string so that == compares the text; on the const char* it would compare
    // addresses.
    const std::string kind = handedAs;
    if (kind != "VnMessageUI" && kind != "QObject" && kind != "QPaintDevice") {
        PyErr_Format(PyExc_ValueError,
                     "make_widget(): handed_as must be 'VnMessageUI', 'QObject' or 'QPaintDevice', not '%s'",
                     handedAs);
        return nullptr;
    }
    if (!vnhost::requireApplication("make_widget"))
        return nullptr;
    QWidget* parent = nullptr;
    if (!vnhost::parentArg(parentArg, "make_widget", &parent))
        return nullptr;
    auto* widget = new ::VnMessageUI(parent);
    // A widget with a parent is deleted by that parent, so only a parentless one is recorded. When
    // destroyed fires, the VnMessageUI part is already gone: the lambda may use the pointer as a
    // key to erase, but must not dereference it.
    if (!parent) {
        hostOwned().insert(widget);
        QObject::connect(widget, &QObject::destroyed, [widget] { hostOwned().erase(widget); });
    }
    // Handing a fresh widget through a base pointer makes the runtime's type
    // discovery find the VnMessageUI behind it.
    if (kind == "QObject")
        return Shiboken::Conversions::pointerToPython(
            vnhost::sbkType(vnhost::tables.coreTypes, SBK_QOBJECT_IDX), static_cast<QObject*>(widget));
    // QPaintDevice is the second base of QWidget, so the cast moves the address. It has to happen
    // here, because pointerToPython takes an untyped pointer and cannot adjust it.
    if (kind == "QPaintDevice")
        return Shiboken::Conversions::pointerToPython(
            vnhost::sbkType(vnhost::tables.guiTypes, SBK_QPAINTDEVICE_IDX), static_cast<QPaintDevice*>(widget));
    return vnhost::widgetToPython(widget);
}

PyObject* hand_again(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnhost::widgetArg(arg, "hand_again", &widget))
        return nullptr;
    return vnhost::widgetToPython(widget);
}

// Takes any VnMessageUI, whether or not make_widget created it. For a recorded one, the delete
// emits destroyed, which drops it from hostOwned(). The caller still holds the Python object
// afterwards, now without a C++ object behind it.
PyObject* delete_widget(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnhost::widgetArg(arg, "delete_widget", &widget))
        return nullptr;
    delete widget;
    Py_RETURN_NONE;
}

PyObject* as_qobject(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnhost::widgetArg(arg, "as_qobject", &widget))
        return nullptr;
    return Shiboken::Conversions::pointerToPython(
        vnhost::sbkType(vnhost::tables.coreTypes, SBK_QOBJECT_IDX), static_cast<QObject*>(widget));
}

PyObject* as_paint_device(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnhost::widgetArg(arg, "as_paint_device", &widget))
        return nullptr;
    return Shiboken::Conversions::pointerToPython(
        vnhost::sbkType(vnhost::tables.guiTypes, SBK_QPAINTDEVICE_IDX), static_cast<QPaintDevice*>(widget));
}

// The only function here that lets widgetArg accept None: the pointer is then null and the result
// 0.
PyObject* address(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnhost::widgetArg(arg, "address", &widget, true))
        return nullptr;
    return PyLong_FromVoidPtr(widget);
}

// Differs from address() by the offset of the base within the widget: if that were 16 bytes, a
// widget at 0x1000 would give 0x1010 here.
PyObject* paint_device_address(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnhost::widgetArg(arg, "paint_device_address", &widget))
        return nullptr;
    return PyLong_FromVoidPtr(static_cast<QPaintDevice*>(widget));
}

PyObject* cpp_type_name(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnhost::widgetArg(arg, "cpp_type_name", &widget))
        return nullptr;
    // Dereferencing makes typeid report the dynamic type, which can be a subclass. The spelling is
    // up to the compiler; GCC and Clang give a mangled name.
    return PyUnicode_FromString(typeid(*widget).name());
}

PyObject* is_convertible(PyObject*, PyObject* arg)
{
    // This only looks up a conversion function and never runs it, so no pointer is produced.
    PythonToCppFunc toCpp = Shiboken::Conversions::isPythonToCppPointerConvertible(vnhost::messageUIType(), arg);
    if (PyErr_Occurred())
        return nullptr;
    return PyBool_FromLong(toCpp != nullptr);
}

PyObject* converter_for_name(PyObject*, PyObject* arg)
{
    // Null with an error set when arg is not a str. The buffer belongs to arg and must not be
    // freed.
    const char* name = PyUnicode_AsUTF8(arg);
    if (!name)
        return nullptr;
    SbkConverter* found = Shiboken::Conversions::getConverter(name);
    if (!found)
        Py_RETURN_NONE;
    // Converters are compared by identity with the slots of the module's published table.
    for (int i = 0; i < SBK_VnMessageUI_CONVERTERS_IDX_COUNT; ++i) {
        if (found == vnhost::tables.vnConverters[i])
            return PyUnicode_FromString("VnMessageUI");
    }
    // The widget class's own converter is recognised by its Python type instead.
    PyTypeObject* pyType = Shiboken::Conversions::getPythonTypeObject(found);
    if (pyType == reinterpret_cast<PyTypeObject*>(vnhost::messageUIType()))
        return PyUnicode_FromString("VnMessageUI");
    return PyUnicode_FromString("other");
}

} // namespace

namespace vnhost {

// METH_O functions receive exactly one positional argument, so only make_widget parses keywords.
PyMethodDef identityMethods[] = {
    {"make_widget", vnhost::withKeywords(make_widget), METH_VARARGS | METH_KEYWORDS,
     "make_widget(parent=None, handed_as='VnMessageUI') -> VnMessageUI\n\nA VnMessageUI made by the host (not a\n"
     "Python subclass wrapper), handed to Python as a VnMessageUI*, QObject* or QPaintDevice*.\n"
     "Without a parent the host owns it until delete_widget()."},
    {"hand_again", hand_again, METH_O,
     "hand_again(widget) -> VnMessageUI\n\nHands the widget's C++ pointer to Python again."},
    {"delete_widget", delete_widget, METH_O,
     "delete_widget(widget)\n\nDeletes the widget's C++ object from C++."},
    {"as_qobject", as_qobject, METH_O,
     "as_qobject(widget) -> QObject\n\nHands the widget to Python as a QObject* through PySide2."},
    {"as_paint_device", as_paint_device, METH_O,
     "as_paint_device(widget) -> QPaintDevice\n\nHands the widget to Python as a QPaintDevice*."},
    {"address", address, METH_O, "address(widget) -> int\n\nThe VnMessageUI* address (0 for None)."},
    {"paint_device_address", paint_device_address, METH_O,
     "paint_device_address(widget) -> int\n\nThe address of the QPaintDevice sub-object."},
    {"cpp_type_name", cpp_type_name, METH_O,
     "cpp_type_name(widget) -> str\n\nThe C++ run-time type name of the widget."},
    {"is_convertible", is_convertible, METH_O,
     "is_convertible(obj) -> bool\n\nWhether obj converts to a VnMessageUI* (sets no error)."},
    {"converter_for_name", converter_for_name, METH_O,
     "converter_for_name(name) -> str | None\n\nWhich module's converter the runtime finds under a\n"
     "C++ type name: 'VnMessageUI', 'other' (e.g. PySide2's), or None."},
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnhost
