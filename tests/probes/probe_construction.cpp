// vnprobe functions that show from the C++ side whether construction gives
// the interpreter lock up: a barrier inside the QWidget constructor.
#include "probe_module.h"

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Blocks the construction of a child of the watched object, inside the
// QWidget constructor (at the ChildAdded event it sends to the parent),
// until another thread releases it or the timeout passes. A thread can only
// release it while it holds the interpreter lock, so a release in time shows
// that the constructing thread had given the lock up.
class ConstructionBarrier : public QObject
{
public:
    void arm(QObject* parent, std::chrono::milliseconds timeout)
    {
        disarm();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting_ = false;
            released_ = false;
            outcome_ = Outcome::NotReached;
            timeout_ = timeout;
        }
        watched_ = parent;
        parent->installEventFilter(this);
    }

    // True when a construction was waiting and is now let go.
    bool release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!waiting_ || released_)
            return false;
        released_ = true;
        released_cv_.notify_all();
        return true;
    }

    enum class Outcome { NotReached, Released, TimedOut };
    Outcome outcome()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return outcome_;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && watched == watched_) {
            disarm();
            std::unique_lock<std::mutex> lock(mutex_);
            waiting_ = true;
            const bool released = released_cv_.wait_for(lock, timeout_, [this] { return released_; });
            waiting_ = false;
            outcome_ = released ? Outcome::Released : Outcome::TimedOut;
        }
        return false;
    }

private:
    void disarm()
    {
        if (watched_)
            watched_->removeEventFilter(this);
        watched_ = nullptr;
    }

    QPointer<QObject> watched_;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool waiting_ = false;
    bool released_ = false;
    Outcome outcome_ = Outcome::NotReached;
    std::chrono::milliseconds timeout_{0};
};

ConstructionBarrier& barrier()
{
    static auto* instance = new ConstructionBarrier; // lives as long as the process
    return *instance;
}

PyObject* arm_construction_barrier(PyObject*, PyObject* args)
{
    PyObject* parentArg;
    double timeout = 5.0;
    if (!PyArg_ParseTuple(args, "O|d:arm_construction_barrier", &parentArg, &timeout))
        return nullptr;
    QObject* parent = nullptr;
    if (!vnprobe::qobjectArg(parentArg, "arm_construction_barrier", &parent))
        return nullptr;
    if (timeout <= 0) {
        PyErr_SetString(PyExc_ValueError, "arm_construction_barrier(): timeout must be positive");
        return nullptr;
    }
    barrier().arm(parent, std::chrono::milliseconds(static_cast<long long>(timeout * 1000)));
    Py_RETURN_NONE;
}

PyObject* release_construction_barrier(PyObject*, PyObject*)
{
    // Runs with the interpreter lock held, on purpose.
    return PyBool_FromLong(barrier().release());
}

PyObject* construction_barrier_released(PyObject*, PyObject*)
{
    switch (barrier().outcome()) {
    case ConstructionBarrier::Outcome::Released:
        Py_RETURN_TRUE;
    case ConstructionBarrier::Outcome::TimedOut:
        Py_RETURN_FALSE;
    case ConstructionBarrier::Outcome::NotReached:
        break;
    }
    Py_RETURN_NONE;
}

} // namespace

namespace vnprobe {

PyMethodDef constructionMethods[] = {
    {"arm_construction_barrier", arm_construction_barrier, METH_VARARGS,
     "arm_construction_barrier(parent, timeout=5.0)\n\nThe next construction of a child of parent blocks\n"
     "inside the QWidget constructor until release_construction_barrier() is called from another\n"
     "thread, or timeout seconds pass."},
    {"release_construction_barrier", release_construction_barrier, METH_NOARGS,
     "release_construction_barrier() -> bool\n\nLets a construction waiting at the barrier go on;\n"
     "False when none is waiting. Holds the interpreter lock while it runs."},
    {"construction_barrier_released", construction_barrier_released, METH_NOARGS,
     "construction_barrier_released() -> bool | None\n\nWhether the last armed barrier was released\n"
     "in time (False: it timed out; None: no construction reached it)."},
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnprobe
