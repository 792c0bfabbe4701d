// Module initialization: binds to PySide2's modules, creates the module,
// registers the class and the container converters, publishes the tables.
#include "vnmessageui_module.h"

#include "containers.h"
#include "field_watch.h"
#include "override_proof.h"
#include "vnmessageui_class.h"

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

} // namespace

extern "C" PyMODINIT_FUNC PyInit_VnMessageUI()
{
    if (!vnui::bindTables("PySide2.QtCore", QtCoreTypes, QtCoreTypeConverters)
        || !vnui::bindTables("PySide2.QtGui", QtGuiTypes, QtGuiTypeConverters)
        || !vnui::bindTables("PySide2.QtWidgets", QtWidgetsTypes, QtWidgetsTypeConverters))
        return nullptr;

    VnMessageUITypes = VnMessageUI_typeArray;
    VnMessageUITypeConverters = VnMessageUI_converterArray;

    PyObject* module = Shiboken::Module::create("VnMessageUI", &VnMessageUI_moduleDef);
    if (!module)
        return nullptr;
    if (PyModule_AddStringConstant(module, "__version__", VNMESSAGEUI_VERSION) < 0) {
        Py_DECREF(module);
        return nullptr;
    }

    initVnMessageUIClass(module);
    initFieldWatch();

    initContainerConverters();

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
    dispatch::NoOverrideProof::prepare();
    return module;
}
