// A C++ thread that runs Python through PyGILState_Ensure/Release, as a
// library's own worker thread would: each call gets a Python thread state of
// its own, which ends at the Release while the OS thread lives on (its C++
// thread-locals are not destroyed), and then the thread waits, bounded,
// without ending.
#include "probe_module.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Lingering
{
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false; // every call's thread state has ended
    bool failed = false;   // a call raised (printed to stderr)
    bool finish = false;
    bool ended = false;
};

std::shared_ptr<Lingering> current; // guarded by the interpreter lock

PyObject* start_lingering_thread(PyObject*, PyObject* args)
{
    PyObject* callable;
    int calls = 1;
    double linger = 60.0;
    if (!PyArg_ParseTuple(args, "O|id:start_lingering_thread", &callable, &calls, &linger))
        return nullptr;
    if (!PyCallable_Check(callable) || calls < 1 || linger <= 0) {
        PyErr_SetString(PyExc_ValueError,
                        "start_lingering_thread(): a callable, calls at least 1, linger positive");
        return nullptr;
    }
    if (current && !current->ended) {
        PyErr_SetString(PyExc_RuntimeError, "start_lingering_thread(): the previous thread has not ended");
        return nullptr;
    }
    auto state = std::make_shared<Lingering>();
    current = state;
    Py_INCREF(callable);
    std::thread([state, callable, calls, linger] {
        for (int call = 0; call < calls; ++call) {
            const PyGILState_STATE gil = PyGILState_Ensure(); // a thread state made for this call
            PyObject* result = PyObject_CallFunction(callable, "i", call);
            if (!result) {
                PyErr_Print();
                state->failed = true;
            }
            Py_XDECREF(result);
            if (call == calls - 1)
                Py_DECREF(callable);
            PyGILState_Release(gil); // ... and ended here
        }
        std::unique_lock<std::mutex> lock(state->mutex);
        state->released = true;
        state->changed.notify_all();
        state->changed.wait_for(lock, std::chrono::duration<double>(linger), [&] { return state->finish; });
        state->ended = true;
        state->changed.notify_all();
    }).detach();
    Py_RETURN_NONE;
}

// Waits, without the interpreter lock, at most `timeout` seconds until
// `test` holds for the current thread's state.
template <typename Test>
PyObject* waitFor(PyObject* args, const char* format, Test test, bool finish)
{
    double timeout;
    if (!PyArg_ParseTuple(args, format, &timeout))
        return nullptr;
    std::shared_ptr<Lingering> state = current;
    if (!state) {
        PyErr_SetString(PyExc_RuntimeError, "no lingering thread was started");
        return nullptr;
    }
    bool held = false;
    bool failed = false;
    Py_BEGIN_ALLOW_THREADS
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        if (finish) {
            state->finish = true;
            state->changed.notify_all();
        }
        held = state->changed.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return test(*state); });
        failed = state->failed;
    }
    Py_END_ALLOW_THREADS
    if (failed) {
        PyErr_SetString(PyExc_RuntimeError, "the lingering thread's callable raised (printed to stderr)");
        return nullptr;
    }
    return PyBool_FromLong(held);
}

PyObject* wait_lingering_released(PyObject*, PyObject* args)
{
    return waitFor(args, "d:wait_lingering_released", [](const Lingering& s) { return s.released; }, false);
}

PyObject* finish_lingering_thread(PyObject*, PyObject* args)
{
    return waitFor(args, "d:finish_lingering_thread", [](const Lingering& s) { return s.ended; }, true);
}

} // namespace

namespace vnprobe {

PyMethodDef lingeringThreadMethods[] = {
    {"start_lingering_thread", start_lingering_thread, METH_VARARGS,
     "start_lingering_thread(callable, calls=1, linger=60.0)\n\nStarts a C++ thread that calls callable(i)\n"
     "for i in range(calls), each call in a Python thread state of its own made by PyGILState_Ensure\n"
     "and ended by PyGILState_Release; the thread then waits, without ending, until\n"
     "finish_lingering_thread() or linger seconds. One such thread at a time."},
    {"wait_lingering_released", wait_lingering_released, METH_VARARGS,
     "wait_lingering_released(timeout) -> bool\n\nWhether the lingering thread's last call ended its\n"
     "thread state within timeout seconds (waits without the interpreter lock); RuntimeError when a\n"
     "call raised."},
    {"finish_lingering_thread", finish_lingering_thread, METH_VARARGS,
     "finish_lingering_thread(timeout) -> bool\n\nLets the lingering thread end; whether it did within\n"
     "timeout seconds."},
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnprobe
