// Module initialization: binds to PySide2's modules, creates the module,
// registers the class and the container converters, publishes the tables.
#include "vnmessageui_module.h"

#include "vnmessageui_designer.h"

PyTypeObject** QtCoreTypes = nullptr;
SbkConverter** QtCoreTypeConverters = nullptr;
PyTypeObject** QtGuiTypes = nullptr;
SbkConverter** QtGuiTypeConverters = nullptr;
PyTypeObject** QtWidgetsTypes = nullptr;
SbkConverter** QtWidgetsTypeConverters = nullptr;
PyTypeObject** VnMessageUITypes = nullptr;
SbkConverter** VnMessageUITypeConverters = nullptr;

namespace {

PyTypeObject* VnMessageUI_typeArray[SBK_VnMessageUI_IDX_COUNT];
SbkConverter* VnMessageUI_converterArray[SBK_VnMessageUI_CONVERTERS_IDX_COUNT];

PyMethodDef VnMessageUI_moduleMethods[] = {
    {nullptr, nullptr, 0, nullptr}
};

PyModuleDef VnMessageUI_moduleDef = {
    PyModuleDef_HEAD_INIT, "VnMessageUI", nullptr, -1, VnMessageUI_moduleMethods,
    nullptr, nullptr, nullptr, nullptr
};

struct ContainerSlot
{
    int index;
    PyTypeObject* pythonType;
    const char* cppName;
    CppToPythonFunc toPython;
    PythonToCppFunc fromPython;
    IsConvertibleToCppFunc isConvertible;
};

// Imports a PySide2 module and keeps its tables; false (error pending) when
// the module cannot be imported.
bool bindTables(const char* name, PyTypeObject**& types, SbkConverter**& converters)
{
    Shiboken::AutoDecRef module(Shiboken::Module::import(name));
    if (module.isNull())
        return false;
    types = Shiboken::Module::getTypes(module);
    converters = Shiboken::Module::getTypeConverters(module);
    return true;
}

} // namespace

extern "C" PyMODINIT_FUNC PyInit_VnMessageUI()
{
    if (!bindTables("PySide2.QtCore", QtCoreTypes, QtCoreTypeConverters)
        || !bindTables("PySide2.QtGui", QtGuiTypes, QtGuiTypeConverters)
        || !bindTables("PySide2.QtWidgets", QtWidgetsTypes, QtWidgetsTypeConverters))
        return nullptr;

    VnMessageUITypes = VnMessageUI_typeArray;
    VnMessageUITypeConverters = VnMessageUI_converterArray;

    PyObject* module = Shiboken::Module::create("VnMessageUI", &VnMessageUI_moduleDef);

    initVnMessageUIClass(module);

    // Slot order is part of the published interface.
    const ContainerSlot containerSlots[] = {
        {SBK_VNMESSAGEUI_QLIST_QACTIONPTR_IDX, &PyList_Type, "QList<QAction*>",
         QListQActionPtr_toPython, QListQActionPtr_fromPython, QListQActionPtr_isConvertible},
        {SBK_VNMESSAGEUI_QLIST_QVARIANT_IDX, &PyList_Type, "QList<QVariant>",
         QListQVariant_toPython, QListQVariant_fromPython, QListQVariant_isConvertible},
        {SBK_VNMESSAGEUI_QLIST_QSTRING_IDX, &PyList_Type, "QList<QString>",
         QListQString_toPython, QListQString_fromPython, QListQString_isConvertible},
        {SBK_VNMESSAGEUI_QMAP_QSTRING_QVARIANT_IDX, &PyDict_Type, "QMap<QString,QVariant>",
         QMapQStringQVariant_toPython, QMapQStringQVariant_fromPython,
         QMapQStringQVariant_isConvertible},
    };
    for (const ContainerSlot& slot : containerSlots) {
        SbkConverter* converter = Shiboken::Conversions::createConverter(slot.pythonType, slot.toPython);
        VnMessageUITypeConverters[slot.index] = converter;
        // The runtime keeps the first converter registered under a name, so
        // where PySide2 already owns a name, PySide2's stays in force.
        Shiboken::Conversions::registerConverterName(converter, slot.cppName);
        Shiboken::Conversions::addPythonToCppValueConversion(converter, slot.fromPython,
                                                             slot.isConvertible);
    }

    Shiboken::Module::registerTypes(module, VnMessageUITypes);
    Shiboken::Module::registerTypeConverters(module, VnMessageUITypeConverters);

    // .ui files name the class "VnMessageUI"; QUiLoader's registerCustomWidget
    // matches a type's dotted C-level name, which never equals that. Tell
    // the loaders about the widget the way a Designer plugin does.
    registerVnMessageUIDesignerWidget();

    if (PyErr_Occurred()) {
        PyErr_Print();
        Py_FatalError("can't initialize module VnMessageUI");
    }
    return module;
}
