// The interpreter lock for C++ code that calls into Python: what
// Shiboken::GilState does, without PyGILState's bookkeeping where the
// thread's own state is known. A thread that holds the lock already (its
// own state is the current one) takes nothing; a thread with a state of its
// own takes the lock with it (PyEval_RestoreThread) and gives it up
// (PyEval_SaveThread); a thread without one goes through PyGILState_Ensure,
// which makes one for the call and deletes it at PyGILState_Release. Once
// the interpreter is finalizing (Py_IsInitialized() false) nothing is taken
// or given up, as with GilState.
//
// The main thread's own state is recorded when the module is imported
// there: it lives until the interpreter ends. Any other thread's is looked
// up on every call (PyGILState_GetThisThreadState): a thread's state can end
// between calls (a foreign thread's PyGILState_Release deletes the one
// PyGILState_Ensure made), and an ended thread's identity can be reused.
#pragma once

#include <sbkpython.h>

#include <atomic>
#include <cstdint>

namespace vnui {

namespace detail {

// The main thread's own state, valid on the thread whose t_mainStamp equals
// mainStamp (never 0 there); the interpreter's end sets mainStamp to 0, and
// every recording takes a stamp never used before.
[[gnu::visibility("hidden")]] extern std::atomic<PyThreadState*> mainState;
[[gnu::visibility("hidden")]] extern std::atomic<std::uint64_t> mainStamp;
[[gnu::visibility("hidden")]] inline thread_local std::uint64_t t_mainStamp [[gnu::tls_model("initial-exec")]] = 0;

// The calling thread's own thread state (the one PyGILState_Ensure would
// use), or null when it has none.
inline PyThreadState* ownThreadState()
{
    const std::uint64_t stamp = t_mainStamp;
    if (stamp != 0 && stamp == mainStamp.load(std::memory_order_acquire))
        return mainState.load(std::memory_order_relaxed);
    return PyGILState_GetThisThreadState();
}

} // namespace detail

class InterpreterLock
{
public:
    InterpreterLock()
    {
        if (!Py_IsInitialized())
            return;
        PyThreadState* own = detail::ownThreadState();
        if (!own) {
            m_ensured = PyGILState_Ensure();
            m_held = Held::Ensured;
        } else if (own != _PyThreadState_UncheckedGet()) {
            PyEval_RestoreThread(own);
            m_held = Held::Restored;
        }
    }
    ~InterpreterLock() { release(); }
    InterpreterLock(const InterpreterLock&) = delete;
    InterpreterLock& operator=(const InterpreterLock&) = delete;

    // Gives up what the constructor took, once.
    void release()
    {
        if (m_held == Held::Nothing || !Py_IsInitialized())
            return;
        if (m_held == Held::Restored)
            PyEval_SaveThread();
        else
            PyGILState_Release(m_ensured);
        m_held = Held::Nothing;
    }

    // Under the lock, at the module's import: records this thread's state
    // when it is the interpreter's main thread's own, current one.
    static void recordMainThread();

private:
    enum class Held : unsigned char { Nothing, Restored, Ensured };
    Held m_held = Held::Nothing;
    PyGILState_STATE m_ensured = PyGILState_LOCKED;
};

} // namespace vnui
