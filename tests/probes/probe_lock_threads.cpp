// vnprobe functions that call a widget's virtual heightForWidth from C++ the
// way Qt does, on each kind of thread: holding the interpreter lock, having
// given it up, on a C++ thread without Python state, on a C++ thread whose
// state PyGILState_Ensure made; and what the thread state is while Python
// runs.
#include "probe_module.h"

#include <VnMessageUI.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

PyObject* toList(const std::vector<int>& values)
{
    PyObject* list = PyList_New(Py_ssize_t(values.size()));
    for (std::size_t i = 0; list && i < values.size(); ++i) {
        PyObject* value = PyLong_FromLong(values[i]);
        if (!value)
            Py_CLEAR(list);
        else
            PyList_SET_ITEM(list, Py_ssize_t(i), value);
    }
    return list;
}

void callTimes(::VnMessageUI* widget, int width, int count, std::vector<int>& into)
{
    for (int i = 0; i < count; ++i)
        into.push_back(widget->heightForWidth(width));
}

PyObject* heights_for_width(PyObject*, PyObject* args)
{
    PyObject* widgetObj;
    int width;
    const char* where;
    int count = 1;
    if (!PyArg_ParseTuple(args, "Ois|i:heights_for_width", &widgetObj, &width, &where, &count))
        return nullptr;
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(widgetObj, "heights_for_width", &widget))
        return nullptr;
    std::vector<int> heights;
    if (std::strcmp(where, "holding") == 0) {
        callTimes(widget, width, count, heights);
    } else if (std::strcmp(where, "released") == 0) {
        Py_BEGIN_ALLOW_THREADS
        callTimes(widget, width, count, heights);
        Py_END_ALLOW_THREADS
    } else if (std::strcmp(where, "cpp_thread") == 0) {
        Py_BEGIN_ALLOW_THREADS
        std::thread([&] { callTimes(widget, width, count, heights); }).join();
        Py_END_ALLOW_THREADS
    } else if (std::strcmp(where, "ensured_thread") == 0) {
        // The thread's own state, made by PyGILState_Ensure, used for calls
        // with the lock given up, then deleted by PyGILState_Release; the
        // same thread calls on without a state.
        Py_BEGIN_ALLOW_THREADS
        std::thread([&] {
            const PyGILState_STATE state = PyGILState_Ensure();
            PyThreadState* own = PyEval_SaveThread();
            callTimes(widget, width, count, heights);
            PyEval_RestoreThread(own);
            callTimes(widget, width, count, heights); // holding the lock with that state
            PyGILState_Release(state);
            callTimes(widget, width, count, heights);
        }).join();
        Py_END_ALLOW_THREADS
    } else {
        PyErr_Format(PyExc_ValueError,
                     "heights_for_width(): where must be 'holding', 'released', 'cpp_thread' or "
                     "'ensured_thread', not '%s'", where);
        return nullptr;
    }
    return toList(heights);
}

// Whether the running thread's current state is its own: the one the
// GIL-state API knows for this thread, made for this OS thread.
PyObject* running_on_own_state(PyObject*, PyObject*)
{
    PyThreadState* current = PyThreadState_Get();
    return PyBool_FromLong(current == PyGILState_GetThisThreadState()
                           && current->thread_id == PyThread_get_thread_ident());
}

// Calls across the interpreter's end use devType, whose inherited
// implementation reads nothing that finalization destroys (heightForWidth's
// asks the style, which goes with the application).

// With the lock given up on this thread.
PyObject* dev_types(PyObject*, PyObject* args)
{
    PyObject* widgetObj;
    int count;
    if (!PyArg_ParseTuple(args, "Oi:dev_types", &widgetObj, &count))
        return nullptr;
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(widgetObj, "dev_types", &widget))
        return nullptr;
    std::vector<int> answers;
    Py_BEGIN_ALLOW_THREADS
    for (int i = 0; i < count; ++i)
        answers.push_back(widget->devType());
    Py_END_ALLOW_THREADS
    return toList(answers);
}

// C++ threads that call devType until the interpreter's very end
// (Py_AtExit), then are joined.
std::mutex callersMutex;
std::vector<std::thread> callers;
std::atomic<bool> callersStop{false};
std::atomic<long> callersCalls{0};

void stopCallers()
{
    callersStop = true;
    std::lock_guard<std::mutex> lock(callersMutex);
    for (std::thread& caller : callers)
        caller.join();
    callers.clear();
}

PyObject* start_cpp_callers(PyObject*, PyObject* args)
{
    PyObject* widgetObj;
    int threads;
    if (!PyArg_ParseTuple(args, "Oi:start_cpp_callers", &widgetObj, &threads))
        return nullptr;
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(widgetObj, "start_cpp_callers", &widget))
        return nullptr;
    std::lock_guard<std::mutex> lock(callersMutex);
    if (callers.empty() && Py_AtExit(&stopCallers) != 0) {
        PyErr_SetString(PyExc_RuntimeError, "start_cpp_callers(): no room for an exit function");
        return nullptr;
    }
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([widget] {
            while (!callersStop.load()) {
                widget->devType();
                ++callersCalls;
            }
        });
    }
    Py_RETURN_NONE;
}

PyObject* cpp_callers_calls(PyObject*, PyObject*)
{
    return PyLong_FromLong(callersCalls.load());
}

} // namespace

namespace vnprobe {

PyMethodDef lockThreadMethods[] = {
    {"heights_for_width", heights_for_width, METH_VARARGS,
     "heights_for_width(widget, width, where, count=1) -> list[int]\n\nCalls the widget's virtual\n"
     "heightForWidth(width) count times from C++: where 'holding' (this thread, the lock held),\n"
     "'released' (this thread, the lock given up), 'cpp_thread' (a new C++ thread without Python\n"
     "state) or 'ensured_thread' (a new C++ thread: count calls with a state PyGILState_Ensure made\n"
     "and the lock given up, count holding the lock with it, count more after PyGILState_Release\n"
     "deleted it). Returns the answers in order."},
    {"running_on_own_state", running_on_own_state, METH_NOARGS,
     "running_on_own_state() -> bool\n\nWhether the running thread's current Python thread state is\n"
     "its own (the one PyGILState_GetThisThreadState gives, made for this OS thread)."},
    {"dev_types", dev_types, METH_VARARGS,
     "dev_types(widget, count) -> list[int]\n\nCalls the widget's virtual devType() count times from C++\n"
     "with the lock given up; returns the answers."},
    {"start_cpp_callers", start_cpp_callers, METH_VARARGS,
     "start_cpp_callers(widget, threads)\n\nStarts C++ threads (no Python state) that call the widget's\n"
     "devType() in a loop until the interpreter's very end (Py_AtExit), where they are joined.\n"
     "The widget must outlive the interpreter."},
    {"cpp_callers_calls", cpp_callers_calls, METH_NOARGS,
     "cpp_callers_calls() -> int\n\nHow many calls the threads of start_cpp_callers have made."},
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnprobe
