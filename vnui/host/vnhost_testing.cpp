// vnhost functions that let tests observe the binding from the C++ side
// (interpreter lock, construction, PySide2's own conversions).
#include "vnhost_common.h"

#include <VnMessageUI.h>

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QPaintDevice>
#include <QtWidgets/QWidget>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

// Converts a Python QObject (or subclass) argument; null with an error
// pending when it is not one or its C++ object is gone.
QObject* qobjectArg(PyObject* obj, const char* function)
{
    auto* objectType = vnhost::sbkType(vnhost::tables.coreTypes, SBK_QOBJECT_IDX);
    PythonToCppFunc toCpp = obj == Py_None
        ? nullptr
        : Shiboken::Conversions::isPythonToCppPointerConvertible(objectType, obj);
    if (!toCpp) {
        PyErr_Format(PyExc_TypeError, "%s(): expected a QObject, got %s", function, Py_TYPE(obj)->tp_name);
        return nullptr;
    }
    if (!Shiboken::Object::isValid(obj))
        return nullptr;
    QObject* cpp = nullptr;
    toCpp(obj, &cpp);
    return cpp;
}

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
    QObject* parent = qobjectArg(parentArg, "arm_construction_barrier");
    if (!parent)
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

// PySide2's type for the base a plain widget is handed through, or null.
SbkObjectType* pysideBaseType(const std::string& base)
{
    if (base == "QWidget")
        return vnhost::sbkType(vnhost::tables.widgetsTypes, SBK_QWIDGET_IDX);
    if (base == "QObject")
        return vnhost::sbkType(vnhost::tables.coreTypes, SBK_QOBJECT_IDX);
    if (base == "QPaintDevice")
        return vnhost::sbkType(vnhost::tables.guiTypes, SBK_QPAINTDEVICE_IDX);
    return nullptr;
}

// A plain QWidget made in C++ and handed to Python through PySide2's own
// converters, to compare PySide2's behaviour with VnMessageUI's.
PyObject* make_plain_widget(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"parent", "handed_as", nullptr};
    PyObject* parentArg = Py_None;
    const char* base = "QWidget";
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|Os:make_plain_widget", const_cast<char**>(keywords),
                                     &parentArg, &base))
        return nullptr;
    SbkObjectType* baseType = pysideBaseType(base);
    if (!baseType) {
        PyErr_Format(PyExc_ValueError,
                     "make_plain_widget(): handed_as must be 'QWidget', 'QObject' or 'QPaintDevice', not '%s'",
                     base);
        return nullptr;
    }
    QWidget* parent = nullptr;
    if (!vnhost::parentArg(parentArg, "make_plain_widget", &parent))
        return nullptr;
    auto* widget = new QWidget(parent);
    // The QObject and QWidget sub-objects start at the widget's address.
    void* handed = widget;
    if (baseType == pysideBaseType("QPaintDevice"))
        handed = static_cast<QPaintDevice*>(widget);
    return Shiboken::Conversions::pointerToPython(baseType, handed);
}

PyObject* delete_qobject(PyObject*, PyObject* arg)
{
    QObject* object = qobjectArg(arg, "delete_qobject");
    if (!object)
        return nullptr;
    delete object;
    Py_RETURN_NONE;
}

// Deletes a VnMessageUI through a pointer to one of its polymorphic bases.
PyObject* delete_through(PyObject*, PyObject* args)
{
    PyObject* widgetObj;
    const char* base;
    if (!PyArg_ParseTuple(args, "Os:delete_through", &widgetObj, &base))
        return nullptr;
    ::VnMessageUI* widget;
    if (!vnhost::widgetArg(widgetObj, "delete_through", &widget))
        return nullptr;
    const std::string kind = base;
    if (kind == "QObject")
        delete static_cast<QObject*>(widget);
    else if (kind == "QPaintDevice")
        delete static_cast<QPaintDevice*>(widget);
    else if (kind == "VnMessage")
        delete static_cast<vnutil::VnMessage*>(widget);
    else {
        PyErr_Format(PyExc_ValueError,
                     "delete_through(): base must be 'QObject', 'QPaintDevice' or 'VnMessage', not '%s'", base);
        return nullptr;
    }
    Py_RETURN_NONE;
}

} // namespace

namespace vnhost {

PyMethodDef testingMethods[] = {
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
    {"make_plain_widget", vnhost::withKeywords(make_plain_widget),
     METH_VARARGS | METH_KEYWORDS,
     "make_plain_widget(parent=None, handed_as='QWidget') -> QWidget | QObject | QPaintDevice\n\n"
     "A plain QWidget made in C++, handed to Python through PySide2's converter for QWidget*,\n"
     "QObject* or QPaintDevice*."},
    {"delete_qobject", delete_qobject, METH_O,
     "delete_qobject(obj)\n\nDeletes a QObject's C++ object from C++."},
    {"delete_through", delete_through, METH_VARARGS,
     "delete_through(widget, base)\n\nDeletes a VnMessageUI from C++ through a 'QObject',\n"
     "'QPaintDevice' or 'VnMessage' pointer."},
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnhost
