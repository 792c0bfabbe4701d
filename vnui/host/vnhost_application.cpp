// vnhost functions of the host application: its log, history, settings,
// context-menu actions, scratch values, main window and quit.
#include "vnhost_common.h"

#include "host_state.h"
#include "host_window.h"

#include <VnMessageUI.h>

#include <QtWidgets/QAction>

#include <string>

namespace {

::VnMessageUI* hostLog(const char* function)
{
    if (!vnui::requireApplication(function))
        return nullptr;
    return HostState::instance().window()->messages();
}

PyObject* messages(PyObject*, PyObject*)
{
    ::VnMessageUI* target = hostLog("messages");
    return target ? vnhost::widgetToPython(target) : nullptr;
}

PyObject* log(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"level", "text", "source", nullptr};
    int level = 0;
    const char* text = nullptr;
    const char* source = "script";
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "is|s:log", const_cast<char**>(keywords), &level,
                                     &text, &source))
        return nullptr;
    if (level < 0) {
        PyErr_Format(PyExc_ValueError, "log(): level must be >= 0, not %d", level);
        return nullptr;
    }
    const std::string message(text);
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
    ::VnMessageUI* target = hostLog("history");
    return target ? vnhost::containerToPython(SBK_VNMESSAGEUI_QLIST_QSTRING_IDX, target->history()) : nullptr;
}

PyObject* settings(PyObject*, PyObject*)
{
    return vnhost::containerToPython(SBK_VNMESSAGEUI_QMAP_QSTRING_QVARIANT_IDX,
                                     HostState::instance().settings());
}

PyObject* set_settings(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"settings", nullptr};
    PyObject* arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:set_settings", const_cast<char**>(keywords), &arg))
        return nullptr;
    QMap<QString, QVariant> values;
    if (!vnhost::containerFromPython(SBK_VNMESSAGEUI_QMAP_QSTRING_QVARIANT_IDX, arg, &values,
                                     "set_settings", "a dict of str keys"))
        return nullptr;
    QString bad;
    if (!HostState::instance().setSettings(values, &bad)) {
        PyErr_Format(PyExc_TypeError,
                     "set_settings(): the value of '%s' cannot be stored (settings hold str, "
                     "int, float, bool, bytes and lists/dicts of those; keys must not be empty)",
                     bad.toUtf8().constData());
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Python references to the actions handed to set_actions(), so they live
// as long as they are in the menu.
PyObject* keptActions = nullptr;

PyObject* actions(PyObject*, PyObject*)
{
    ::VnMessageUI* target = hostLog("actions");
    return target ? vnhost::containerToPython(SBK_VNMESSAGEUI_QLIST_QACTIONPTR_IDX, target->actions()) : nullptr;
}

PyObject* set_actions(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"actions", nullptr};
    PyObject* arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:set_actions", const_cast<char**>(keywords), &arg))
        return nullptr;
    QList<QAction*> list;
    if (!vnhost::containerFromPython(SBK_VNMESSAGEUI_QLIST_QACTIONPTR_IDX, arg, &list, "set_actions",
                                     "a sequence of QAction"))
        return nullptr;
    Shiboken::AutoDecRef kept(PySequence_List(arg));
    if (kept.isNull())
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
    return vnhost::containerToPython(SBK_VNMESSAGEUI_QLIST_QVARIANT_IDX, HostState::instance().values());
}

PyObject* set_values(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"values", nullptr};
    PyObject* arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:set_values", const_cast<char**>(keywords), &arg))
        return nullptr;
    QList<QVariant> list;
    if (!vnhost::containerFromPython(SBK_VNMESSAGEUI_QLIST_QVARIANT_IDX, arg, &list, "set_values",
                                     "a sequence"))
        return nullptr;
    HostState::instance().values() = list;
    Py_RETURN_NONE;
}

// The main window's Python object is kept for the life of the window: a
// released wrapper would take the Python objects of its children (central
// widget, layouts) down with it, although the C++ window lives on.
PyObject* keptWindow = nullptr;

PyObject* main_window(PyObject*, PyObject*)
{
    if (!vnui::requireApplication("main_window"))
        return nullptr;
    HostWindow* window = HostState::instance().window();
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
    int status = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|i:quit", const_cast<char**>(keywords), &status))
        return nullptr;
    HostState::instance().requestQuit(status);
    Py_RETURN_NONE;
}

} // namespace

namespace vnhost {

PyMethodDef applicationMethods[] = {
    {"messages", messages, METH_NOARGS,
     "messages() -> VnMessageUI\n\nThe host's message log (host-made; the same object each call)."},
    {"log", vnui::withKeywords(log), METH_VARARGS | METH_KEYWORDS,
     "log(level, text, source='script')\n\nLogs a message to the host's log. Levels: 0 debug,\n"
     "1 info, 2 warning, 3 error."},
    {"history", history, METH_NOARGS,
     "history() -> list[str]\n\nThe entries of the host's log, oldest first (QList<QString>)."},
    {"settings", settings, METH_NOARGS,
     "settings() -> dict[str, object]\n\nThe host's persisted settings (QMap<QString,QVariant>)."},
    {"set_settings", vnui::withKeywords(set_settings), METH_VARARGS | METH_KEYWORDS,
     "set_settings(settings)\n\nReplaces the host's settings with a dict. A value that cannot be\n"
     "stored raises TypeError and leaves the old settings in place."},
    {"actions", actions, METH_NOARGS,
     "actions() -> list[QAction]\n\nThe extra actions of the log's context menu (QList<QAction*>)."},
    {"set_actions", vnui::withKeywords(set_actions), METH_VARARGS | METH_KEYWORDS,
     "set_actions(actions)\n\nReplaces the extra actions of the log's context menu."},
    {"values", values, METH_NOARGS,
     "values() -> list\n\nThe host's scratch list of values (QList<QVariant>)."},
    {"set_values", vnui::withKeywords(set_values), METH_VARARGS | METH_KEYWORDS,
     "set_values(values)\n\nReplaces the host's scratch list of values."},
    {"main_window", main_window, METH_NOARGS, "main_window() -> QMainWindow\n\nThe host's main window."},
    {"quit", vnui::withKeywords(quit), METH_VARARGS | METH_KEYWORDS,
     "quit(status=0)\n\nEnds the host application with the given exit status once the\n"
     "running script returns (or at once, from the event loop)."},
    {nullptr, nullptr, 0, nullptr}
};

} // namespace vnhost
