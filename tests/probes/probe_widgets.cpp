// vnprobe functions that hand widgets made in C++ to Python and take them
// back: identity, conversion through base pointers, deletion from C++.
#include "probe_module.h"

#include <VnMessageUI.h>

#include <QtCore/QPoint>
#include <QtGui/QPaintDevice>
#include <QtWidgets/QWidget>

#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <typeinfo>

namespace {

// The pointer type a widget is handed to Python as.
enum class Handed { MessageUI, Widget, Object, PaintDevice };

// These spellings are both what parseHanded() matches and what its error lists, so a new
// enumerator needs its name here and a case in handToPython(). PaintDevice breaks out to the final
// return, which leaves no path without a value and no default that would hide a missing case from
// compiler warnings.
const char* handedName(Handed handed)
{
    switch (handed) {
    case Handed::MessageUI:
        return "VnMessageUI";
    case Handed::Widget:
        return "QWidget";
    case Handed::Object:
        return "QObject";
    case Handed::PaintDevice:
        break;
    }
    return "QPaintDevice";
}

// Reads a handed_as argument among the pointer types `accepted`; false with
// a ValueError listing them otherwise.
bool parseHanded(const char* function, const char* name, std::initializer_list<Handed> accepted, Handed* out)
{
    // Filled while searching and read only when nothing matched, so the error lists the names in
    // the order the caller gave them.
    std::string names;
    std::size_t index = 0;
    for (Handed handed : accepted) {
        if (std::strcmp(name, handedName(handed)) == 0) {
            *out = handed;
            return true;
        }
        // The separator goes before each name but the first, and " or " goes before the last. For
        // three accepted types, index 0 adds none, index 1 adds ", " (2 is not 3) and index 2 adds
        // " or ", giving 'VnMessageUI', 'QObject' or 'QPaintDevice'.
        names += std::string(index == 0 ? "" : index + 1 == accepted.size() ? " or " : ", ") + "'"
            + handedName(handed) + "'";
        ++index;
    }
    PyErr_Format(PyExc_ValueError, "%s(): handed_as must be %s, not '%s'", function, names.c_str(), name);
    return false;
}

// Hands a widget to Python through a pointer of type `handed`; through a
// base pointer the runtime's type discovery finds a VnMessageUI behind it.
PyObject* handToPython(QWidget* widget, Handed handed)
{
    const vnui::BoundTables& tables = vnprobe::tables;
    // The converter takes an untyped address, so each pointer must be cast to exactly the type
    // named beside it before the call. QPaintDevice is the second base of QWidget and sits at
    // another address than the widget, so passing the QWidget pointer under that type would make
    // the runtime read the wrong sub-object.
    switch (handed) {
    case Handed::MessageUI:
        // This downcast is unchecked: the widget must really be a VnMessageUI. Callers keep to
        // that by accepting Handed::MessageUI only where they make one.
        return vnprobe::widgetToPython(static_cast<::VnMessageUI*>(widget));
    case Handed::Widget:
        return Shiboken::Conversions::pointerToPython(sbkType(tables.widgets.types, SBK_QWIDGET_IDX), widget);
    case Handed::Object:
        return Shiboken::Conversions::pointerToPython(sbkType(tables.core.types, SBK_QOBJECT_IDX),
                                                      static_cast<QObject*>(widget));
    case Handed::PaintDevice:
        break;
    }
    return Shiboken::Conversions::pointerToPython(sbkType(tables.gui.types, SBK_QPAINTDEVICE_IDX),
                                                  static_cast<QPaintDevice*>(widget));
}

// Parses (parent=None, handed_as=<default>), makes a widget with
// `make(parent)` and hands it to Python as handed_as says.
template <typename Make>
PyObject* makeAndHand(PyObject* args, PyObject* kwds, const char* format, const char* function,
                      const char* defaultHanded, std::initializer_list<Handed> accepted, Make make)
{
    static const char* keywords[] = {"parent", "handed_as", nullptr};
    // None stands for a missing parent, so parentArg() turns both an omitted and an explicit None
    // into a null pointer.
    PyObject* parentObj = Py_None;
    const char* handedAs = defaultHanded;
    Handed handed;
    QWidget* parent = nullptr;
    // Each check leaves its own Python exception pending and stops the chain, and the widget is
    // made only after the last one, so a refused call leaves nothing to delete. The application
    // check has to come before make() because Qt aborts the process when a QWidget is constructed
    // without a QApplication. parseHanded() also gives handed its first value here.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char**>(keywords), &parentObj, &handedAs)
        || !parseHanded(function, handedAs, accepted, &handed) || !vnui::requireApplication(function)
        || !vnprobe::parentArg(parentObj, function, &parent))
        return nullptr;
    return handToPython(make(parent), handed);
}

// Widgets made here without a parent; C++ owns them.
std::set<::VnMessageUI*>& cppOwned()
{
    // Entries are added by make_widget() and removed by its destroyed handler, so a widget deleted
    // by any route leaves the set and no stale pointer stays behind.
    static std::set<::VnMessageUI*> widgets;
    return widgets;
}

PyObject* make_widget(PyObject*, PyObject* args, PyObject* kwds)
{
    // Handed::Widget is not accepted here, so handed_as='QWidget' raises a ValueError naming the
    // other three types.
    return makeAndHand(args, kwds, "|Os:make_widget", "make_widget", "VnMessageUI",
                       {Handed::MessageUI, Handed::Object, Handed::PaintDevice}, [](QWidget* parent) {
                           auto* widget = new ::VnMessageUI(parent);
                           // A widget with a parent is deleted by that parent, so only a
                           // parentless one is entered as owned by C++.
                           if (!parent) {
                               cppOwned().insert(widget);
                               // QObject's destructor emits destroyed, when the VnMessageUI part
                               // is already gone. The handler may therefore use the pointer only
                               // as a key and must not call through it.
                               QObject::connect(widget, &QObject::destroyed,
                                                [widget] { cppOwned().erase(widget); });
                           }
                           return widget;
                       });
}

// A plain QWidget made in C++ and handed to Python through PySide2's own
// converters, to compare PySide2's behaviour with VnMessageUI's.
PyObject* make_plain_widget(PyObject*, PyObject* args, PyObject* kwds)
{
    // Handed::MessageUI must stay out of this list, since handToPython() would then cast a plain
    // QWidget to a VnMessageUI it is not.
    return makeAndHand(args, kwds, "|Os:make_plain_widget", "make_plain_widget", "QWidget",
                       {Handed::Widget, Handed::Object, Handed::PaintDevice},
                       [](QWidget* parent) { return new QWidget(parent); });
}

// The pointer taken out of the Python object goes straight back through the converter, so a test
// can compare the result with its argument for identity.
PyObject* hand_again(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(arg, "hand_again", &widget))
        return nullptr;
    return vnprobe::widgetToPython(widget);
}

PyObject* as_qobject(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(arg, "as_qobject", &widget))
        return nullptr;
    return handToPython(widget, Handed::Object);
}

PyObject* as_paint_device(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(arg, "as_paint_device", &widget))
        return nullptr;
    return handToPython(widget, Handed::PaintDevice);
}

PyObject* address(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    // None is allowed here and becomes a null pointer, which PyLong_FromVoidPtr() turns into 0.
    if (!vnprobe::widgetArg(arg, "address", &widget, true))
        return nullptr;
    return PyLong_FromVoidPtr(widget);
}

PyObject* paint_device_address(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(arg, "paint_device_address", &widget))
        return nullptr;
    // The cast moves the pointer to the sub-object, so the result differs from what address()
    // returns for the same widget.
    return PyLong_FromVoidPtr(static_cast<QPaintDevice*>(widget));
}

PyObject* cpp_type_name(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(arg, "cpp_type_name", &widget))
        return nullptr;
    // Dereferencing makes typeid report the dynamic type, so an instance of a C++ subclass shows
    // its own name. The spelling is the compiler's, not necessarily the source name.
    return PyUnicode_FromString(typeid(*widget).name());
}

PyObject* is_convertible(PyObject*, PyObject* arg)
{
    // Only asks for a conversion function and never runs it; null means that obj does not convert.
    PythonToCppFunc toCpp =
        Shiboken::Conversions::isPythonToCppPointerConvertible(vnprobe::tables.messageUIType(), arg);
    // An exception raised during the check has to be passed on: returning a value with an error
    // pending makes the interpreter raise SystemError.
    if (PyErr_Occurred())
        return nullptr;
    return PyBool_FromLong(toCpp != nullptr);
}

PyObject* converter_for_name(PyObject*, PyObject* arg)
{
    // The buffer belongs to the str object and lives as long as arg does. A non-str argument gives
    // null with a TypeError pending.
    const char* name = PyUnicode_AsUTF8(arg);
    if (!name)
        return nullptr;
    SbkConverter* found = Shiboken::Conversions::getConverter(name);
    if (!found)
        Py_RETURN_NONE;
    // Converters in the module's own table are recognised by pointer identity. The one for the
    // VnMessageUI class belongs to its Python type instead, so it is recognised by that type after
    // the loop. A converter that matches neither way is reported as 'other'.
    for (int i = 0; i < SBK_VnMessageUI_CONVERTERS_IDX_COUNT; ++i) {
        if (found == vnprobe::tables.vn.converters[i])
            return PyUnicode_FromString("VnMessageUI");
    }
    PyTypeObject* pyType = Shiboken::Conversions::getPythonTypeObject(found);
    if (pyType == reinterpret_cast<PyTypeObject*>(vnprobe::tables.messageUIType()))
        return PyUnicode_FromString("VnMessageUI");
    return PyUnicode_FromString("other");
}

PyObject* delete_widget(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(arg, "delete_widget", &widget))
        return nullptr;
    // The destroyed handlers run inside the delete, so the widget has left cppOwned() before this
    // function returns.
    delete widget;
    Py_RETURN_NONE;
}

PyObject* delete_qobject(PyObject*, PyObject* arg)
{
    QObject* object = nullptr;
    if (!vnprobe::qobjectArg(arg, "delete_qobject", &object))
        return nullptr;
    // QObject's destructor is virtual, so the whole object goes whichever subclass it is,
    // including the widgets made here.
    delete object;
    Py_RETURN_NONE;
}

// Deletes a VnMessageUI through a pointer to one of its polymorphic bases.
PyObject* delete_through(PyObject*, PyObject* args)
{
    PyObject* widgetObj;
    const char* base;
    if (!PyArg_ParseTuple(args, "Os:delete_through", &widgetObj, &base))
        return nullptr;
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(widgetObj, "delete_through", &widget))
        return nullptr;
    // A std::string makes the comparisons below look at the characters; comparing the char
    // pointers would compare addresses.
    const std::string kind = base;
    if (kind == "QObject")
        delete static_cast<QObject*>(widget);
    else if (kind == "QPaintDevice")
        delete static_cast<QPaintDevice*>(widget);
    else if (kind == "VnMessage")
        delete static_cast<vnutil::VnMessage*>(widget);
    else {
        // Nothing has been deleted on this path, so the widget stays usable after the ValueError.
        PyErr_Format(PyExc_ValueError,
                     "delete_through(): base must be 'QObject', 'QPaintDevice' or 'VnMessage', not '%s'", base);
        return nullptr;
    }
    Py_RETURN_NONE;
}

// The C++ QPoint behind a PySide2 QPoint.
bool pointArg(PyObject* arg, const char* function, QPoint** out)
{
    return vnui::pointerArgument(arg, sbkType(vnprobe::tables.core.types, SBK_QPOINT_IDX), false, out, function,
                                 "a QPoint");
}

PyObject* point_address(PyObject*, PyObject* arg)
{
    QPoint* point = nullptr;
    if (!pointArg(arg, "point_address", &point))
        return nullptr;
    // Comparable with the 'address' that take_records() reports, which shows whether two sides saw
    // the same QPoint.
    return PyLong_FromVoidPtr(point);
}

// Deletes the C++ QPoint behind a PySide2 QPoint and leaves the Python object
// invalid, which is what shiboken2.delete() is for. That function reads a
// flag of the runtime's object record that this Shiboken2 build leaves
// uninitialized, and now and then destroys the QApplication instead.
PyObject* delete_point(PyObject*, PyObject* arg)
{
    // The pointer has to be fetched first, because an invalidated object no longer gives one up.
    // The delete below works from this saved copy, after the Python object has let go of it.
    QPoint* point = nullptr;
    if (!pointArg(arg, "delete_point", &point))
        return nullptr;
    Shiboken::Object::invalidate(arg);
    // Forgets the address and the ownership, so nothing deletes it twice.
    Shiboken::Object::destroy(reinterpret_cast<SbkObject*>(arg), point);
    delete point;
    Py_RETURN_NONE;
}

// The entries of a type's own C-level method table: (name, flags,
// docstring), what the type was made with, not what its dict holds.
PyObject* method_table(PyObject*, PyObject* arg)
{
    if (!PyType_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "method_table(): expected a type");
        return nullptr;
    }
    Shiboken::AutoDecRef entries(PyList_New(0));
    const auto* table = static_cast<PyMethodDef*>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(arg), Py_tp_methods));
    for (const PyMethodDef* def = table; def && def->ml_name; ++def) {
        Shiboken::AutoDecRef entry(Py_BuildValue("(siz)", def->ml_name, def->ml_flags, def->ml_doc));
        if (entry.isNull() || PyList_Append(entries, entry) < 0)
            return nullptr;
    }
    return entries.release();
}

} // namespace

namespace vnprobe {

PyMethodDef widgetMethods[] = {
    {"hand_again", hand_again, METH_O,
     "hand_again(widget) -> VnMessageUI\n\nHands the widget's C++ pointer to Python again."},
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
    {"make_widget", vnui::withKeywords(make_widget), METH_VARARGS | METH_KEYWORDS,
     "make_widget(parent=None, handed_as='VnMessageUI') -> VnMessageUI\n\nA VnMessageUI made in C++ as the\n"
     "host makes it (not a Python subclass wrapper), handed to Python as a VnMessageUI*, QObject*\n"
     "or QPaintDevice*. Without a parent C++ owns it until delete_widget()."},
    {"delete_widget", delete_widget, METH_O,
     "delete_widget(widget)\n\nDeletes the widget's C++ object from C++."},
    {"delete_qobject", delete_qobject, METH_O,
     "delete_qobject(obj)\n\nDeletes a QObject's C++ object from C++."},
    {"make_plain_widget", vnui::withKeywords(make_plain_widget), METH_VARARGS | METH_KEYWORDS,
     "make_plain_widget(parent=None, handed_as='QWidget') -> QWidget | QObject | QPaintDevice\n\n"
     "A plain QWidget made in C++, handed to Python through PySide2's converter for QWidget*,\n"
     "QObject* or QPaintDevice*."},
    {"delete_through", delete_through, METH_VARARGS,
     "delete_through(widget, base)\n\nDeletes a VnMessageUI from C++ through a 'QObject',\n"
     "'QPaintDevice' or 'VnMessage' pointer."},
    {"point_address", point_address, METH_O,
     "point_address(point) -> int\n\nThe address of the C++ QPoint a PySide2 QPoint wraps."},
    {"delete_point", delete_point, METH_O,
     "delete_point(point)\n\nDeletes the C++ QPoint behind a PySide2 QPoint and leaves the Python\n"
     "object invalid (shiboken2.delete() without its QApplication mix-up)."},
    {"method_table", method_table, METH_O,
     "method_table(type) -> list[tuple[str, int, str | None]]\n\nThe entries of the type's own C-level\n"
     "method table: name, calling-convention flags, docstring."},
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnprobe
