// The override look-up against the runtime's getOverride: runs the Python
// suite lookup_shapes.py (pytest, in this embedded interpreter) with a
// test-only module `lookup_probe` that asks both for the same widget and name.
#include "override_lookup.h"
#include "vnmessageui_module.h"

#include "linked_module.h"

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

bool parse(PyObject* args, const char* function, const void** cppSelf, const char** name)
{
    PyObject* widget = nullptr;
    if (!PyArg_ParseTuple(args, "O!s", VnMessageUIType(), &widget, name))
        return false;
    *cppSelf = Shiboken::Object::cppPointer(reinterpret_cast<SbkObject*>(widget),
                                            reinterpret_cast<PyTypeObject*>(VnMessageUIType()));
    if (!*cppSelf)
        PyErr_Format(PyExc_ValueError, "%s: the widget has no C++ object", function);
    return *cppSelf != nullptr;
}

// The error a look-up left pending, taken and cleared, or None.
PyObject* takeError()
{
    if (!PyErr_Occurred())
        Py_RETURN_NONE;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value ? value : (Py_INCREF(Py_None), Py_None);
}

PyObject* orNone(PyObject* object)
{
    return object ? (Py_INCREF(object), object) : (Py_INCREF(Py_None), Py_None);
}

// fast(widget, name) -> (callable or None, object to pass first or None,
// decided without getOverride, pending error or None)
PyObject* fast(PyObject*, PyObject* args)
{
    static std::map<std::string, dispatch::Site> sites;
    const void* cppSelf = nullptr;
    const char* name = nullptr;
    if (!parse(args, "fast", &cppSelf, &name))
        return nullptr;
    dispatch::Site& site = siteFor(sites, name);
    bool decided = false;
    {
        dispatch::Override probe;
        decided = dispatch::decideWithoutRuntime(site, cppSelf, probe);
    }
    const dispatch::Override found = dispatch::findOverride(site, cppSelf);
    PyObject* error = takeError();
    return Py_BuildValue("NNON", orNone(found.callable()), orNone(found.self()), decided ? Py_True : Py_False,
                         error);
}

// runtime(widget, name) -> (getOverride's answer or None, pending error or None)
PyObject* runtime(PyObject*, PyObject* args)
{
    static std::map<std::string, dispatch::Site> sites;
    const void* cppSelf = nullptr;
    const char* name = nullptr;
    if (!parse(args, "runtime", &cppSelf, &name))
        return nullptr;
    dispatch::Site& site = siteFor(sites, name);
    PyObject* found = Shiboken::BindingManager::instance().getOverride(cppSelf, site.nameCache, site.name());
    PyObject* error = takeError();
    return Py_BuildValue("NN", found ? found : orNone(nullptr), error);
}

PyMethodDef probeMethods[] = {
    {"fast", fast, METH_VARARGS, "The dispatch's look-up: (callable, first argument, decided alone, error)."},
    {"runtime", runtime, METH_VARARGS, "getOverride's answer: (callable, error)."},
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
    if (!linkedModuleReady())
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
