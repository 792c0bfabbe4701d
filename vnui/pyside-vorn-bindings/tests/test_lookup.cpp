// The override look-up against the runtime's getOverride: runs the Python
// suite lookup_shapes.py (pytest, in this embedded interpreter) with a
// test-only module `lookup_probe` that asks both for the same widget and name.
#include "override_decision.h"
#include "override_lookup.h"
#include "vnmessageui_module.h"
#include "vnmessageui_virtuals.h"
#include "vnmessageui_wrapper.h"

#include "linked_module.h"

#include <vnmessageui_arguments.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// One call site per name and look-up, kept for the process as the wrapper's are.
dispatch::Site& siteFor(std::map<std::string, dispatch::Site>& sites, const char* name)
{
    const std::string qualified = std::string("VnMessageUI.") + name;
    auto found = sites.find(qualified);
    if (found == sites.end())
        found = sites.emplace(qualified, dispatch::Site{nullptr}).first;
    found->second.qualifiedName = found->first.c_str();
    return found->second;
}

// The C++ object of a VnMessageUI made from Python; null with an error set
// for anything else.
const void* cppObjectOf(PyObject* widget)
{
    auto* type = reinterpret_cast<PyTypeObject*>(VnMessageUIType());
    if (!PyObject_TypeCheck(widget, type)) {
        PyErr_SetString(PyExc_TypeError, "a VnMessageUI is needed");
        return nullptr;
    }
    const void* cppSelf = Shiboken::Object::cppPointer(reinterpret_cast<SbkObject*>(widget), type);
    if (!cppSelf)
        PyErr_SetString(PyExc_ValueError, "the widget has no C++ object");
    return cppSelf;
}

// The error a look-up left pending, taken and cleared, or None.
PyObject* takeError()
{
    if (!PyErr_Occurred())
        Py_RETURN_NONE;
    vnui::FetchedError error;
    return error.value.isNull() ? Py_NewRef(Py_None) : error.value.release();
}

PyObject* orNone(PyObject* object)
{
    return object ? (Py_INCREF(object), object) : (Py_INCREF(Py_None), Py_None);
}

// The position of `name` in the wrapper's table, or -1.
int virtualIndex(const char* name)
{
    static const char* const names[] = {
#define VNUI_TEST_NAME(name, ...) #name,
        VNMESSAGEUI_VIRTUALS(VNUI_TEST_NAME, VNUI_TEST_NAME)
#undef VNUI_TEST_NAME
    };
    for (unsigned i = 0; i < unsigned(vnui::Virtual::count); ++i) {
        if (std::strcmp(names[i], name) == 0)
            return int(i);
    }
    return -1;
}

// both(mine, theirs, name): the dispatch's look-up on `mine`, getOverride on
// `theirs`, each with call sites of its own -> (callable or None, object to
// pass first or None, decided without getOverride, pending error or None,
// getOverride's answer or None, pending error or None, whether the wrapper
// of `mine` proved "no override" without the lock before the look-up)
PyObject* both(PyObject*, PyObject* args)
{
    static std::map<std::string, dispatch::Site> fastSites, runtimeSites;
    PyObject *mine, *theirs;
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "OOs", &mine, &theirs, &name))
        return nullptr;
    const void* myCpp = cppObjectOf(mine);
    const void* theirCpp = myCpp ? cppObjectOf(theirs) : nullptr;
    if (!theirCpp)
        return nullptr;

    dispatch::Site& fastSite = siteFor(fastSites, name);
    bool decided = false;
    {
        dispatch::Override probe;
        decided = dispatch::detail::decide(fastSite, myCpp, probe, nullptr);
    }
    // The wrapper's proof, asked and then kept as the dispatch keeps it.
    auto* wrapper = static_cast<VnMessageUIWrapper*>(static_cast<::VnMessageUI*>(const_cast<void*>(myCpp)));
    const int bit = virtualIndex(name);
    dispatch::NoOverrideProof& proof = wrapper->noOverrideProof();
    const bool proven = bit >= 0 && proof.proves(unsigned(bit));
    bool provable = false;
    const dispatch::Override found = dispatch::findOverride(fastSite, myCpp, &provable);
    if (!found && provable && bit >= 0)
        dispatch::recordAnswer(fastSite, myCpp, proof, unsigned(bit), found);
    PyObject* fastError = takeError();

    dispatch::Site& runtimeSite = siteFor(runtimeSites, name);
    PyObject* runtime =
        Shiboken::BindingManager::instance().getOverride(theirCpp, runtimeSite.nameCache, runtimeSite.name());
    PyObject* runtimeError = takeError();
    return Py_BuildValue("NNONNNO", orNone(found.callable()), orNone(found.self()), decided ? Py_True : Py_False,
                         fastError, runtime ? runtime : orNone(nullptr), runtimeError, proven ? Py_True : Py_False);
}

// virtuals() -> the names of the wrapper's table of overridable virtuals, in order.
PyObject* virtuals(PyObject*, PyObject*)
{
    PyObject* names = PyList_New(0);
#define VNUI_TEST_NAME(name, ...) PyList_Append(names, Shiboken::AutoDecRef(PyUnicode_FromString(#name)));
    VNMESSAGEUI_VIRTUALS(VNUI_TEST_NAME, VNUI_TEST_NAME)
#undef VNUI_TEST_NAME
    return names;
}

PyObject* proofsAvailable(PyObject*, PyObject*)
{
    return PyBool_FromLong(dispatch::NoOverrideProof::available());
}

PyMethodDef probeMethods[] = {
    {"proofs_available", proofsAvailable, METH_NOARGS, "Whether wrappers can prove 'no override' here."},
    {"both", both, METH_VARARGS, "The dispatch's look-up on one widget, getOverride on the other."},
    {"virtuals", virtuals, METH_NOARGS, "The names of the wrapper's table of overridable virtuals."},
    {nullptr, nullptr, 0, nullptr}
};

PyModuleDef probeModule = {PyModuleDef_HEAD_INIT, "lookup_probe", nullptr, -1, probeMethods,
                           nullptr, nullptr, nullptr, nullptr};

PyObject* initProbe()
{
    return PyModule_Create(&probeModule);
}

} // namespace

// Arguments go on to pytest (for example -v, -k NAME).
int main(int argc, char** argv)
{
    PyImport_AppendInittab("lookup_probe", &initProbe);
    if (!vnui::linkedModuleReady())
        return 1;
    PyObject* arguments = Py_BuildValue("[sssssss]", "-q", "-p", "no:cacheprovider", "-p", "no:pytest-qt", "-c",
                                        "/dev/null");
    for (int i = 1; i < argc; ++i)
        PyList_Append(arguments, Shiboken::AutoDecRef(PyUnicode_FromString(argv[i])));
    PyList_Append(arguments, Shiboken::AutoDecRef(PyUnicode_FromString(VNUI_LOOKUP_SHAPES)));
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals, "arguments", arguments);
    PyObject* result = PyRun_String("import sys, pytest\nsys.argv = ['lookup_shapes']\n"
                                    "status = int(pytest.main(arguments))\n",
                                    Py_file_input, globals, globals);
    int status = 1;
    if (result) {
        status = int(PyLong_AsLong(PyDict_GetItemString(globals, "status")));
        Py_DECREF(result);
    } else {
        PyErr_Print();
    }
    Py_DECREF(arguments);
    Py_DECREF(globals);
    return status;
}
