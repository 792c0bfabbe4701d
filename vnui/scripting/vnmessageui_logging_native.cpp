// _vnmessageui_logging: what vnmessageui_logging needs from C++, a binding
// module built on VnMessageUI's published tables. Levelled entries into any
// VnMessageUI through its vnutil::VnMessage sink, from any thread, and saving
// a widget's log to a path.
#define PY_SSIZE_T_CLEAN // "s#" gives a Py_ssize_t length
#include <sbkpython.h>

#include <autodecref.h>

#include <vnmessageui_arguments.h>
#include <vnmessageui_tables.h>

#include <VnMessageUI.h>

#include <QtCore/QFile>

#include <string>

namespace {

vnui::ModuleTables vnTables;

// The VnMessageUI behind a `widget` argument of `function`, or null with the
// error pending (wrong type, or its C++ object is gone).
::VnMessageUI* widgetArgument(PyObject* widget, const char* function)
{
    ::VnMessageUI* target = nullptr;
    vnui::pointerArgument(widget, vnui::sbkType(vnTables.types, SBK_VNMESSAGEUI_IDX), false, &target, function,
                          "a VnMessageUI.VnMessageUI");
    return target;
}

PyObject* log(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"widget", "level", "text", "source", nullptr};
    PyObject* widget = nullptr;
    int level = 0;
    const char* text = nullptr;
    Py_ssize_t textSize = 0;
    const char* source = "script";
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "Ois#|s:log", const_cast<char**>(keywords), &widget, &level,
                                     &text, &textSize, &source))
        return nullptr;
    if (level < 0) {
        PyErr_Format(PyExc_ValueError, "log(): level must be >= 0, not %d", level);
        return nullptr;
    }
    ::VnMessageUI* target = widgetArgument(widget, "log");
    if (!target)
        return nullptr;
    const std::string message(text, size_t(textSize));
    if (vnui::inGuiThread()) {
        // Added at once; slots of messageLogged take the lock themselves.
        Py_BEGIN_ALLOW_THREADS
        target->log(unsigned(level), source, 0, message);
        Py_END_ALLOW_THREADS
    } else {
        // From another thread the sink only queues the entry for the GUI
        // thread, without blocking. The interpreter lock stays held: a
        // Python-made widget cannot be destroyed meanwhile (its destruction
        // starts by taking the lock), so it is whole while it is told.
        target->log(unsigned(level), source, 0, message);
    }
    Py_RETURN_NONE;
}

PyObject* save_log_to(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"widget", "path", nullptr};
    PyObject* widget = nullptr;
    PyObject* encodedPath = nullptr; // bytes in the file system's encoding
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO&:save_log_to", const_cast<char**>(keywords), &widget,
                                     PyUnicode_FSConverter, &encodedPath))
        return nullptr;
    Shiboken::AutoDecRef pathBytes(encodedPath);
    if (!vnui::requireGuiThread("vnmessageui_logging.save_log_to"))
        return nullptr;
    ::VnMessageUI* target = widgetArgument(widget, "save_log_to");
    if (!target)
        return nullptr;
    const QString path = QFile::decodeName(QByteArray(PyBytes_AS_STRING(encodedPath),
                                                      int(PyBytes_GET_SIZE(encodedPath))));
    QString reason;
    bool saved = false;
    Py_BEGIN_ALLOW_THREADS
    const QMetaObject::Connection failed = QObject::connect(
        target, &::VnMessageUI::logSaveFailed, [&reason](const QString&, const QString& why) { reason = why; });
    saved = target->saveLogTo(path);
    QObject::disconnect(failed);
    Py_END_ALLOW_THREADS
    if (saved)
        Py_RETURN_NONE;
    const QByteArray message = QStringLiteral("cannot save log to %1: %2").arg(path, reason).toUtf8();
    PyErr_SetString(PyExc_OSError, message.constData());
    return nullptr;
}

// Each docstring starts with the text signature inspect.signature() reads.
PyMethodDef loggingMethods[] = {
    {"log", vnui::withKeywords(log), METH_VARARGS | METH_KEYWORDS,
     "log($module, /, widget, level, text, source='script')\n--\n\n"
     "Logs a message into a VnMessageUI, from any thread. Levels: 0 debug, 1 info,\n"
     "2 warning, 3 error."},
    {"save_log_to", vnui::withKeywords(save_log_to), METH_VARARGS | METH_KEYWORDS,
     "save_log_to($module, /, widget, path)\n--\n\n"
     "Saves the widget's log to path, as its Save dialog does, without the dialog.\n"
     "OSError with the reason when it cannot be written (the file is left as it was)."},
    {nullptr, nullptr, 0, nullptr}
};

PyModuleDef loggingModuleDef = {
    PyModuleDef_HEAD_INIT, "_vnmessageui_logging",
    "The native part of vnmessageui_logging: log() and save_log_to().",
    -1, loggingMethods, nullptr, nullptr, nullptr, nullptr
};

} // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__vnmessageui_logging()
{
    if (!vnTables.bind("VnMessageUI"))
        return nullptr;
    return PyModule_Create(&loggingModuleDef);
}
