// The main thread's recorded state (interpreter_lock.h).
#include "interpreter_lock.h"

namespace vnui {

namespace detail {

std::atomic<PyThreadState*> mainState{nullptr};
std::atomic<std::uint64_t> mainStamp{0};

} // namespace detail

namespace {

std::atomic<std::uint64_t> lastStamp{0};

// Run at the very end of Py_FinalizeEx, after the main thread's state is
// deleted: an interpreter initialized again has new states.
void forgetMainThread()
{
    detail::mainStamp.store(0, std::memory_order_release);
}

} // namespace

void InterpreterLock::recordMainThread()
{
    PyThreadState* own = PyGILState_GetThisThreadState();
    // _PyOS_IsMainThread: the thread that initialized the interpreter (or
    // forked it), in the main interpreter; its state lives until the end.
    if (!own || own != _PyThreadState_UncheckedGet() || !_PyOS_IsMainThread())
        return;
    if (Py_AtExit(&forgetMainThread) != 0)
        return; // no way to hear of the end: every call looks its state up
    const std::uint64_t stamp = lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
    detail::mainState.store(own, std::memory_order_relaxed);
    detail::mainStamp.store(stamp, std::memory_order_release);
    detail::t_mainStamp = stamp;
}

} // namespace vnui
