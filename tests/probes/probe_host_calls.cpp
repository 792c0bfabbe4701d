// vnprobe functions that record what the host received from the binding,
// and call host members the way the host itself does (from C++, without the
// interpreter lock).
#define PY_SSIZE_T_CLEAN // "y#" gives a Py_ssize_t length
#include "probe_module.h"

#include <VnMessageUI.h>

#include <QtCore/QPoint>
#include <QtCore/QString>
#include <QtWidgets/QLineEdit>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// One signal the host emitted on a watched widget, seen from C++ while the
// host member that emitted it ran.
struct Record
{
    const char* signal;
    bool lockHeld; // whether the emitting thread held the interpreter lock
    const void* point = nullptr;
    QPoint pos;
    QString path;
};

// Signals can arrive on threads that do not hold the interpreter lock.
std::mutex recordsMutex;
std::vector<Record> records;
std::set<const ::VnMessageUI*> watchedWidgets;

void addRecord(Record record)
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    records.push_back(std::move(record));
}

PyObject* watch(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(arg, "watch", &widget))
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(recordsMutex);
        if (!watchedWidgets.insert(widget).second)
            Py_RETURN_NONE;
    }
    QObject::connect(widget, &QObject::destroyed, [widget] {
        std::lock_guard<std::mutex> lock(recordsMutex);
        watchedWidgets.erase(widget);
    });
    QObject::connect(
        widget, &::VnMessageUI::logCleared, widget,
        [] { addRecord({"logCleared", PyGILState_Check() != 0, nullptr, {}, {}}); }, Qt::DirectConnection);
    QObject::connect(
        widget, &::VnMessageUI::logSaved, widget,
        [](const QString& path) { addRecord({"logSaved", PyGILState_Check() != 0, nullptr, {}, path}); },
        Qt::DirectConnection);
    QObject::connect(
        widget, &::VnMessageUI::menuRequested, widget,
        [](const QPoint& pos) { addRecord({"menuRequested", PyGILState_Check() != 0, &pos, pos, {}}); },
        Qt::DirectConnection);
    Py_RETURN_NONE;
}

PyObject* recordToPython(const Record& record)
{
    PyObject* pos = record.point ? Py_BuildValue("(ii)", record.pos.x(), record.pos.y()) : Py_NewRef(Py_None);
    PyObject* path = record.path.isNull() ? Py_NewRef(Py_None)
                                          : PyUnicode_FromString(record.path.toUtf8().constData());
    // "N" hands each new reference to the dict (and drops them on failure).
    return Py_BuildValue("{s:s,s:N,s:N,s:N,s:N}", "signal", record.signal, "lock_held",
                         PyBool_FromLong(record.lockHeld), "address",
                         PyLong_FromVoidPtr(const_cast<void*>(record.point)), "pos", pos, "path", path);
}

PyObject* take_records(PyObject*, PyObject*)
{
    std::vector<Record> taken;
    {
        std::lock_guard<std::mutex> lock(recordsMutex);
        taken.swap(records);
    }
    Shiboken::AutoDecRef list(PyList_New(0));
    if (list.isNull())
        return nullptr;
    for (const Record& record : taken) {
        Shiboken::AutoDecRef item(recordToPython(record));
        if (item.isNull() || PyList_Append(list, item) < 0)
            return nullptr;
    }
    Py_INCREF(list.object());
    return list.object();
}

PyObject* log_to(PyObject*, PyObject* args)
{
    PyObject* widgetObj;
    unsigned int level;
    const char* text;
    if (!PyArg_ParseTuple(args, "OIs:log_to", &widgetObj, &level, &text))
        return nullptr;
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(widgetObj, "log_to", &widget))
        return nullptr;
    const std::string message(text);
    Py_BEGIN_ALLOW_THREADS
    widget->log(level, "probe", 0, message);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

// Starts `threads` C++ threads that each log entries "T:I" (thread T, its
// I-th entry, source "thread") to the widget until `seconds` have passed,
// pausing `pause` seconds after each; waits for them with the interpreter
// lock released and returns how many entries each thread logged. The widget
// must outlive the call.
PyObject* log_from_threads(PyObject*, PyObject* args)
{
    PyObject* widgetObj;
    int threads;
    double seconds;
    double pause = 0.0;
    if (!PyArg_ParseTuple(args, "Oid|d:log_from_threads", &widgetObj, &threads, &seconds, &pause))
        return nullptr;
    if (threads < 1 || threads > 64 || seconds < 0 || pause < 0) {
        PyErr_SetString(PyExc_ValueError,
                        "log_from_threads(): threads must be 1 to 64, seconds and pause not negative");
        return nullptr;
    }
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(widgetObj, "log_from_threads", &widget))
        return nullptr;
    std::vector<long> counts(static_cast<std::size_t>(threads), 0);
    Py_BEGIN_ALLOW_THREADS
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(seconds));
        const auto gap = std::chrono::duration<double>(pause);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([widget, t, end, gap, count = &counts[static_cast<std::size_t>(t)]] {
                do {
                    widget->log(vnutil::VnMessage::Info, "thread", 0,
                                std::to_string(t) + ":" + std::to_string(*count));
                    ++*count;
                    std::this_thread::sleep_for(gap);
                } while (Clock::now() < end);
            });
        }
        for (std::thread& worker : workers)
            worker.join();
    }
    Py_END_ALLOW_THREADS
    PyObject* list = PyList_New(threads);
    for (int t = 0; list && t < threads; ++t) {
        PyObject* count = PyLong_FromLong(counts[static_cast<std::size_t>(t)]);
        if (!count)
            Py_CLEAR(list);
        else
            PyList_SET_ITEM(list, t, count);
    }
    return list;
}

// The entries the widget recorded (its history()), oldest first.
PyObject* history_of(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(arg, "history_of", &widget))
        return nullptr;
    const QList<QString> history = widget->history();
    return Shiboken::Conversions::copyToPython(vnprobe::tables.vn.converters[SBK_VNMESSAGEUI_QLIST_QSTRING_IDX],
                                               &history);
}

// The control for watch(): clearLog() called with the lock held.
PyObject* clear_log_holding_lock(PyObject*, PyObject* arg)
{
    ::VnMessageUI* widget;
    if (!vnprobe::widgetArg(arg, "clear_log_holding_lock", &widget))
        return nullptr;
    widget->clearLog();
    Py_RETURN_NONE;
}

// Text that PySide2 cannot pass (its str conversion stops at a NUL character).
PyObject* set_line_text(PyObject*, PyObject* args)
{
    PyObject* lineArg = nullptr;
    const char* utf8 = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "Oy#:set_line_text", &lineArg, &utf8, &size))
        return nullptr;
    QLineEdit* line = nullptr;
    if (!vnui::pointerArgument(lineArg, sbkType(vnprobe::tables.widgets.types, SBK_QLINEEDIT_IDX), false, &line,
                               "set_line_text", "a QLineEdit"))
        return nullptr;
    line->setText(QString::fromUtf8(utf8, int(size)));
    return PyLong_FromLong(line->text().size());
}

} // namespace

namespace vnprobe {

PyMethodDef hostCallMethods[] = {
    {"watch", watch, METH_O,
     "watch(widget)\n\nRecords, from C++, each logCleared, logSaved and menuRequested signal the\n"
     "widget emits: whether the emitting thread held the interpreter lock, and what\n"
     "the host passed. Watching a widget twice records once."},
    {"take_records", take_records, METH_NOARGS,
     "take_records() -> list[dict]\n\nThe records made since the last call, oldest first: keys 'signal',\n"
     "'lock_held', 'address' (of the QPoint customMenu received, else 0), 'pos' ((x, y) or\n"
     "None) and 'path' (logSaved's path or None)."},
    {"log_to", log_to, METH_VARARGS,
     "log_to(widget, level, text)\n\nLogs text to the widget from C++ (source 'probe'), with the\n"
     "interpreter lock released, as the host does."},
    {"log_from_threads", log_from_threads, METH_VARARGS,
     "log_from_threads(widget, threads, seconds, pause=0.0) -> list[int]\n\nStarts threads C++ threads that\n"
     "log entries 'T:I' (source 'thread') to the widget for seconds, pausing pause seconds\n"
     "after each; returns, once they end, how many entries each logged. Runs without the\n"
     "interpreter lock. The widget must outlive the call."},
    {"history_of", history_of, METH_O,
     "history_of(widget) -> list[str]\n\nThe entries the widget recorded, oldest first."},
    {"clear_log_holding_lock", clear_log_holding_lock, METH_O,
     "clear_log_holding_lock(widget)\n\nCalls the widget's clearLog() from C++ without releasing the\n"
     "interpreter lock (what watch() records then is the held-lock case)."},
    {"set_line_text", set_line_text, METH_VARARGS,
     "set_line_text(line_edit, utf8) -> int\n\nSets a QLineEdit's text from UTF-8 bytes, NUL characters\n"
     "included, from C++; returns the length (in UTF-16 units) the line edit then holds."},
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnprobe
