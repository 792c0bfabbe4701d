// Module initialization: binds to PySide2's modules, creates the module,
// registers the class and the container converters, publishes the tables.
#include "vnmessageui_module.h"

#include "containers.h"
#include "event_reuse.h"
#include "field_watch.h"
#include "interpreter_lock.h"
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

// A size of 0, not -1: the interpreter then calls PyInit_VnMessageUI for
// every import that does not find the module in sys.modules, also in a
// subinterpreter, where with -1 it would copy the module's dict in silently.
PyModuleDef VnMessageUI_moduleDef = {
    PyModuleDef_HEAD_INIT, "VnMessageUI", nullptr, 0, VnMessageUI_moduleMethods,
    nullptr, nullptr, nullptr, nullptr
};

} // namespace

extern "C" PyMODINIT_FUNC PyInit_VnMessageUI()
{
    // Calls from C++ take the interpreter lock through the GIL-state API,
    // which knows the main interpreter only: in another one the first
    // virtual call would wait for ever. Refused before anything is bound.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "VnMessageUI can only be imported in the main interpreter: calls from C++ take the "
                        "interpreter lock through the GIL-state API, which does not support subinterpreters");
        return nullptr;
    }
    // Imported before, and taken out of sys.modules since: the same module
    // again (the types and converters are registered once per process).
    if (PyObject* existing = PyState_FindModule(&VnMessageUI_moduleDef)) {
        Py_INCREF(existing);
        return existing;
    }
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

    vnui::initVnMessageUIClass(module);
    vnui::initFieldWatch();

    vnui::initContainerConverters();

    Shiboken::Module::registerTypes(module, VnMessageUITypes);
    Shiboken::Module::registerTypeConverters(module, VnMessageUITypeConverters);

    // .ui files name the class "VnMessageUI"; QUiLoader's registerCustomWidget
    // matches a type's dotted C-level name, which never equals that. Tell
    // the loaders about the widget the way a Designer plugin does.
    vnui::registerVnMessageUIDesignerWidget();

    if (PyErr_Occurred()) {
        PyErr_Print();
        Py_FatalError("can't initialize module VnMessageUI");
    }
    dispatch::NoOverrideProof::prepare();
    vnui::InterpreterLock::recordMainThread();
    dispatch::prepareEventReuse(sbkType(QtCoreTypes, SBK_QEVENT_IDX));
    return module;
}
