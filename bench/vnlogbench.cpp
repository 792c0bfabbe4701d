// vnlogbench: C++ threads that flood a VnMessageUI through its thread-safe
// sink, for the log benchmark. start() returns at once; the caller's thread
// goes on running its event loop while the threads log, as a Qt
// application's GUI thread does.
#include <sbkpython.h>

#include <VnMessageUI.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Flood
{
    ~Flood()
    {
        stop = true;
        for (std::thread& thread : threads)
            thread.join();
    }
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    std::chrono::steady_clock::time_point started;
};

std::unique_ptr<Flood> flood;

void join()
{
    flood.reset();
}

// start(address, threads, per_thread): the widget at the C++ address
// (shiboken2.getCppPointer()[0]) gets per_thread entries "T:I" from each thread.
PyObject* start(PyObject*, PyObject* args)
{
    unsigned long long address = 0;
    int threads = 0;
    long long perThread = 0;
    if (!PyArg_ParseTuple(args, "KiL:start", &address, &threads, &perThread))
        return nullptr;
    auto* widget = dynamic_cast<VnMessageUI*>(reinterpret_cast<QWidget*>(static_cast<quintptr>(address)));
    if (!widget || threads < 1 || threads > 64 || perThread < 0) {
        PyErr_SetString(PyExc_ValueError, "start(): need a VnMessageUI's address, 1 to 64 threads, a count >= 0");
        return nullptr;
    }
    Py_BEGIN_ALLOW_THREADS
    join();
    Py_END_ALLOW_THREADS
    flood = std::make_unique<Flood>();
    const std::shared_ptr<VnLogSink> sink = widget->sink();
    flood->running = threads;
    flood->started = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t) {
        flood->threads.emplace_back([sink, t, perThread, state = flood.get()] {
            const std::string prefix = std::to_string(t) + ":";
            for (long long i = 0; i < perThread && !state->stop.load(); ++i)
                sink->log(1, "cpp", 0, prefix + std::to_string(i));
            --state->running;
        });
    }
    Py_RETURN_NONE;
}

// running() -> int: how many of the threads still log.
PyObject* running(PyObject*, PyObject*)
{
    return PyLong_FromLong(flood ? flood->running.load() : 0);
}

// finish() -> float: stops and joins the threads; the seconds since start().
PyObject* finish(PyObject*, PyObject*)
{
    if (!flood)
        return PyFloat_FromDouble(0.0);
    const auto started = flood->started;
    flood->stop = true;
    Py_BEGIN_ALLOW_THREADS
    join();
    Py_END_ALLOW_THREADS
    return PyFloat_FromDouble(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

PyMethodDef methods[] = {
    {"start", start, METH_VARARGS, "start(address, threads, per_thread)\n\nStarts C++ threads logging to the widget."},
    {"running", running, METH_NOARGS, "running() -> int\n\nThe threads still logging."},
    {"finish", finish, METH_NOARGS, "finish() -> float\n\nStops and joins the threads; seconds since start()."},
    {nullptr, nullptr, 0, nullptr}
};

PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT, "vnlogbench", "C++ threads flooding a VnMessageUI.", -1, methods,
                         nullptr, nullptr, nullptr, nullptr};

} // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vnlogbench()
{
    return PyModule_Create(&moduleDef);
}
