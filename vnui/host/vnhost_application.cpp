// vnhost functions of the host application: its log, history, settings,
// context-menu actions, scratch values, main window and quit.
#include "vnhost_module.h"

#include "host_state.h"
#include "host_window.h"
#include "thread_log.h"
#include "value_conversion.h"

#include <VnMessageUI.h>

#include <QtWidgets/QAction>

#include <climits>
#include <string>

namespace {

// The host's main window, or null with a RuntimeError when there is none (no
// QApplication yet, or a script deleted it: the host makes no second one).
HostWindow* hostWindow(const char* function)
{
    if (!vnui::requireApplication(function))
        return nullptr;
    HostWindow* window = HostState::instance().window();
    if (!window)
        PyErr_Format(PyExc_RuntimeError, "%s(): the host's main window has been deleted", function);
    return window;
}

// The host's log, or null with a RuntimeError when it is gone.
::VnMessageUI* hostLog(const char* function)
{
    HostWindow* window = hostWindow(function);
    ::VnMessageUI* target = window ? window->messages() : nullptr;
    if (window && !target)
        PyErr_Format(PyExc_RuntimeError, "%s(): the host's message log has been deleted", function);
    return target;
}

PyObject* messages(PyObject*, PyObject*)
{
    if (!vnui::requireGuiThread("vnhost.messages"))
        return nullptr;
    ::VnMessageUI* target = hostLog("messages");
    return target ? vnhost::widgetToPython(target) : nullptr;
}

// Makes the calling thread's Python thread state hold what hands its log
// batch over when the state is cleared: at the thread's end, before join()
// returns (and for a thread the interpreter clears at its finalization). A
// thread's state can change (a C thread's, made for each call): looked at
// again then, by its id, unique in the interpreter (a new state may take an
// ended one's address).
bool handOverAtThreadEnd()
{
    thread_local uint64_t registeredIn = 0;
    const uint64_t state = PyThreadState_GetID(PyThreadState_Get());
    if (state == registeredIn)
        return true;
    static const char* const key = "vnhost.log batch";
    PyObject* dict = PyThreadState_GetDict();
    if (!dict)
        return true; // no place for it: the batch goes at the next sweep, or with the thread
    if (PyDict_GetItemString(dict, key)) {
        registeredIn = state;
        return true;
    }
    threadlog::ThreadEnd* end = threadlog::newThreadEnd();
    Shiboken::AutoDecRef capsule(PyCapsule_New(end, key, [](PyObject* capsule) {
        delete static_cast<threadlog::ThreadEnd*>(PyCapsule_GetPointer(capsule, "vnhost.log batch"));
    }));
    if (capsule.isNull()) {
        delete end;
        return false;
    }
    if (PyDict_SetItemString(dict, key, capsule) < 0)
        return false;
    registeredIn = state;
    return true;
}

PyObject* log(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"level", "text", "source", nullptr};
    PyObject* levelArg = nullptr;
    PyObject* textArg = nullptr;
    PyObject* sourceArg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|O:log", const_cast<char**>(keywords), &levelArg, &textArg,
                                     &sourceArg))
        return nullptr;
    int level = 0;
    std::string message, sourceText = "script";
    if (!vnui::intArgument(levelArg, {"log", "level"}, 0, INT_MAX, &level)
        || !vnui::textArgument(textArg, {"log", "text"}, &message)
        || (sourceArg && !vnui::textArgument(sourceArg, {"log", "source"}, &sourceText, true)))
        return nullptr;
    const char* source = sourceText.c_str();
    if (!vnui::requireApplication("log"))
        return nullptr;
    HostState& host = HostState::instance();
    if (!vnui::inGuiThread()) {
        // Another thread may not touch the log, which the application's
        // thread may be deleting: the log's sink takes the entry, and drops
        // it if the log is gone by then. Once the host is ending, threads'
        // entries are dropped without a word.
        if (host.shuttingDown())
            Py_RETURN_NONE;
        if (host.messagesDeleted()) {
            PyErr_SetString(PyExc_RuntimeError, "log(): the host's message log has been deleted");
            return nullptr;
        }
        const std::shared_ptr<VnLogSink>& sink = host.messagesSink();
        if (!sink)
            Py_RETURN_NONE; // no log yet: dropped, as HostState::log drops it
        // Into the thread's batch, with the interpreter lock kept: giving it
        // up for each entry made the threads hand it over to one another
        // all the time. It is given up while a batch is handed over (at its
        // size, or a millisecond after its first entry), which lets the GUI
        // thread's Python callbacks in during a flood.
        const bool due = threadlog::add(sink, unsigned(level), source, message);
        if (!handOverAtThreadEnd())
            return nullptr;
        if (due) {
            PyThreadState* const state = PyEval_SaveThread();
            threadlog::handOver();
            // Retaken in turn with the other logging threads (thread_log.h).
            std::lock_guard<std::mutex> turn(threadlog::retakeTurn());
            PyEval_RestoreThread(state);
        }
        Py_RETURN_NONE;
    }
    ::VnMessageUI* target = hostLog("log");
    if (!target)
        return nullptr;
    Py_BEGIN_ALLOW_THREADS
    target->log(unsigned(level), source, 0, message);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyObject* history(PyObject*, PyObject*)
{
    if (!vnui::requireApplication("history"))
        return nullptr;
    QList<QString> entries;
    if (vnui::inGuiThread()) {
        ::VnMessageUI* target = hostLog("history");
        if (!target)
            return nullptr;
        entries = target->history();
    } else {
        // The sink copies the entries under the widget's own lock, and is
        // safe to ask while the application's thread logs or deletes the log.
        const std::shared_ptr<VnLogSink> sink = HostState::instance().messagesSink();
        if (!sink || !sink->alive()) {
            PyErr_SetString(PyExc_RuntimeError, "history(): the host's message log has been deleted");
            return nullptr;
        }
        entries = sink->history();
    }
    return vnhost::containerToPython(SBK_VNMESSAGEUI_QLIST_QSTRING_IDX, entries);
}

// Settings and scratch values cross by the host's own exact conversion
// (value_conversion.h), into and out of the same Qt containers.
PyObject* settings(PyObject*, PyObject*)
{
    QMap<QString, QVariant> values;
    QString error;
    bool read = false;
    // File work (a slow disk, another process's write) runs without the
    // interpreter lock; settings hold no Python objects.
    Py_BEGIN_ALLOW_THREADS
    read = HostState::instance().settings().read(&values, &error);
    Py_END_ALLOW_THREADS
    if (!read) {
        PyErr_Format(PyExc_RuntimeError, "settings(): %s", error.toUtf8().constData());
        return nullptr;
    }
    PyObject* result = vnhost::valueToPython(QVariant(values), vnhost::ValueKind::Setting);
    if (!result && PyErr_ExceptionMatches(PyExc_ValueError)) {
        // An integer edited in by hand with more digits than Python reads.
        vnui::FetchedError error;
        PyErr_Format(PyExc_RuntimeError, "settings(): cannot read %s: %S",
                     SettingsFile::path().toUtf8().constData(), error.value.object());
    }
    return result;
}

PyObject* set_settings(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"settings", nullptr};
    PyObject* arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:set_settings", const_cast<char**>(keywords), &arg))
        return nullptr;
    if (!PyDict_Check(arg)) {
        vnui::refuseArgumentType({"set_settings", "settings"}, "a dict of str keys", arg);
        return nullptr;
    }
    QVariant converted;
    if (!vnhost::valueFromPython(arg, &converted, vnhost::ValueKind::Setting, "set_settings",
                                 QStringLiteral("settings")))
        return nullptr;
    QString bad, error;
    const QMap<QString, QVariant> values = converted.toMap();
    SettingsFile::Written written = SettingsFile::Written::Failed;
    Py_BEGIN_ALLOW_THREADS
    written = HostState::instance().settings().write(values, &bad, &error);
    Py_END_ALLOW_THREADS
    switch (written) {
    case SettingsFile::Written::Yes:
        Py_RETURN_NONE;
    case SettingsFile::Written::Refused: {
        Shiboken::AutoDecRef key(vnhost::stringToPython(bad));
        if (!key.isNull())
            PyErr_Format(PyExc_TypeError, "set_settings(): settings[%R] cannot be stored: %s", key.object(),
                         error.toUtf8().constData());
        return nullptr;
    }
    case SettingsFile::Written::Failed:
        break;
    }
    PyErr_Format(PyExc_OSError, "set_settings(): %s", error.toUtf8().constData());
    return nullptr;
}

// Python references to the actions handed to set_actions(), so they live
// as long as they are in the menu.
PyObject* keptActions = nullptr;

PyObject* actions(PyObject*, PyObject*)
{
    if (!vnui::requireGuiThread("vnhost.actions"))
        return nullptr;
    ::VnMessageUI* target = hostLog("actions");
    return target ? vnhost::containerToPython(SBK_VNMESSAGEUI_QLIST_QACTIONPTR_IDX, target->actions()) : nullptr;
}

PyObject* set_actions(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"actions", nullptr};
    PyObject* arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:set_actions", const_cast<char**>(keywords), &arg))
        return nullptr;
    // A sequence is first copied into a list of our own, which holds every
    // action while it is converted and added: the sequence's own code
    // (__iter__, __getitem__) may drop the only other reference to an action
    // already converted, deleting it under the menu. Text is no sequence of
    // actions.
    const vnui::ArgumentPlace place{"set_actions", "actions"};
    if (!PySequence_Check(arg) || PyUnicode_Check(arg) || PyBytes_Check(arg) || PyByteArray_Check(arg)) {
        vnui::refuseArgumentType(place, "a sequence of QAction", arg);
        return nullptr;
    }
    Shiboken::AutoDecRef kept(PySequence_List(arg));
    if (kept.isNull())
        return nullptr;
    // Each item is looked at first, so that the message names the one refused.
    SbkObjectType* actionType = sbkType(vnhost::tables.widgets.types, SBK_QACTION_IDX);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(kept.object()); ++i) {
        QAction* action = nullptr;
        if (!vnui::objectArgument(PyList_GET_ITEM(kept.object(), i), actionType, &action, place.item(i), "a QAction"))
            return nullptr;
    }
    QList<QAction*> list;
    if (!vnhost::containerFromPython(SBK_VNMESSAGEUI_QLIST_QACTIONPTR_IDX, kept, &list, place,
                                     "a sequence of QAction"))
        return nullptr;
    if (!vnui::requireGuiThread("vnhost.set_actions"))
        return nullptr;
    ::VnMessageUI* target = hostLog("set_actions");
    if (!target)
        return nullptr;
    for (QAction* old : target->actions())
        target->removeAction(old);
    target->addActions(list);
    Py_XSETREF(keptActions, kept.object());
    Py_INCREF(keptActions);
    Py_RETURN_NONE;
}

PyObject* values(PyObject*, PyObject*)
{
    // A copy: converting it runs Python code, during which another thread
    // may replace the host's list.
    const QList<QVariant> values = HostState::instance().values();
    return vnhost::valueToPython(QVariant(values), vnhost::ValueKind::Scratch);
}

PyObject* set_values(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"values", nullptr};
    PyObject* arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:set_values", const_cast<char**>(keywords), &arg))
        return nullptr;
    if (!PySequence_Check(arg) || PyDict_Check(arg)) {
        vnui::refuseArgumentType({"set_values", "values"}, "a sequence", arg);
        return nullptr;
    }
    Shiboken::AutoDecRef items(PySequence_List(arg));
    if (items.isNull())
        return nullptr;
    QVariant converted;
    if (!vnhost::valueFromPython(items, &converted, vnhost::ValueKind::Scratch, "set_values",
                                 QStringLiteral("values")))
        return nullptr;
    HostState::instance().setValues(converted.toList());
    Py_RETURN_NONE;
}

// The main window's Python object is kept for the life of the window: a
// released wrapper would take the Python objects of its children (central
// widget, layouts) down with it, although the C++ window lives on.
PyObject* keptWindow = nullptr;

PyObject* main_window(PyObject*, PyObject*)
{
    if (!vnui::requireGuiThread("vnhost.main_window"))
        return nullptr;
    HostWindow* window = hostWindow("main_window");
    if (!window)
        return nullptr;
    if (!keptWindow) {
        keptWindow = Shiboken::Conversions::pointerToPython(
            sbkType(vnhost::tables.widgets.types, SBK_QMAINWINDOW_IDX), window);
        if (!keptWindow)
            return nullptr;
        QObject::connect(window, &QObject::destroyed, [] {
            Shiboken::GilState gil;
            Py_CLEAR(keptWindow);
        });
    }
    Py_INCREF(keptWindow);
    return keptWindow;
}

PyObject* quit(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"status", nullptr};
    PyObject* statusArg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O:quit", const_cast<char**>(keywords), &statusArg))
        return nullptr;
    // A process status is one byte: 256 would end the program with 0.
    int status = 0;
    if (statusArg && !vnui::intArgument(statusArg, {"quit", "status"}, 0, 255, &status))
        return nullptr;
    HostState::instance().requestQuit(status);
    Py_RETURN_NONE;
}

} // namespace

namespace vnhost {

// The module's functions: each docstring starts with the text signature
// ("name($module, /, ...)" and "--") from which inspect.signature() reads the
// parameters, and says "GUI thread only" for a function that starts with
// vnui::requireGuiThread. The suite reads the module's functions and that mark
// from here (through the module) and checks the stub and the docs against it.
PyMethodDef applicationMethods[] = {
    {"messages", messages, METH_NOARGS,
     "messages($module, /)\n--\n\nThe host's message log, a host-made VnMessageUI (the same object each\n"
     "call). RuntimeError once a script deleted it. GUI thread only."},
    {"log", vnui::withKeywords(log), METH_VARARGS | METH_KEYWORDS,
     "log($module, /, level, text, source='script')\n--\n\nLogs a message to the host's log, from any thread. "
     "Levels: 0 debug,\n1 info, 2 warning, 3 error. RuntimeError once the log was deleted."},
    {"history", history, METH_NOARGS,
     "history($module, /)\n--\n\nThe entries logged to the host's log, oldest first, as a list of str\n"
     "(QList<QString>): at most the log's maximumEntries (10,000 by default). From any thread."},
    {"settings", settings, METH_NOARGS,
     "settings($module, /)\n--\n\nThe host's persisted settings as a dict (QMap<QString,QVariant>), exactly\n"
     "as they were stored. They live in $XDG_CONFIG_HOME/vnui/vnhost.json\n"
     "(~/.config/vnui/vnhost.json)."},
    {"set_settings", vnui::withKeywords(set_settings), METH_VARARGS | METH_KEYWORDS,
     "set_settings($module, /, settings)\n--\n\nReplaces the host's settings with a dict of str keys and values\n"
     "of str, int, float, bool, bytes, None and lists/dicts of those. A value\n"
     "that cannot be stored raises TypeError naming where it is and leaves the\n"
     "old settings in place. Only the keys changed, added or removed since this\n"
     "process last read or wrote the settings are written: what other processes\n"
     "stored meanwhile under other keys is kept."},
    {"actions", actions, METH_NOARGS,
     "actions($module, /)\n--\n\nThe extra actions of the log's context menu, a list of QAction\n"
     "(QList<QAction*>). GUI thread only."},
    {"set_actions", vnui::withKeywords(set_actions), METH_VARARGS | METH_KEYWORDS,
     "set_actions($module, /, actions)\n--\n\nReplaces the extra actions of the log's context menu with a\n"
     "sequence of QAction. GUI thread only."},
    {"values", values, METH_NOARGS,
     "values($module, /)\n--\n\nThe host's scratch list of values (QList<QVariant>)."},
    {"set_values", vnui::withKeywords(set_values), METH_VARARGS | METH_KEYWORDS,
     "set_values($module, /, values)\n--\n\nReplaces the host's scratch list of values with a sequence; str,\n"
     "int, float, bool, None, lists and str-keyed dicts are kept exactly."},
    {"main_window", main_window, METH_NOARGS,
     "main_window($module, /)\n--\n\nThe host's main window, a QMainWindow. RuntimeError once a script\n"
     "deleted it. GUI thread only."},
    {"quit", vnui::withKeywords(quit), METH_VARARGS | METH_KEYWORDS,
     "quit($module, /, status=0)\n--\n\nEnds the host application with the exit status (0 to 255) once\n"
     "the running script returns (or at once, from the event loop)."},
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnhost
