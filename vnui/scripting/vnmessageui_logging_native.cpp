// _vnmessageui_logging: what vnmessageui_logging needs from C++, a binding
// module built on VnMessageUI's published tables. Levelled entries into any
// VnMessageUI through its vnutil::VnMessage sink, from any thread, and saving
// a widget's log to a path.
#include <sbkpython.h>

#include <autodecref.h>

#include <vnmessageui_arguments.h>
#include <vnmessageui_tables.h>

#include <VnMessageUI.h>

#include <QtCore/QFile>

#include <climits>
#include <cstring>
#include <string>

namespace {

vnui::BoundTables tables;

// The VnMessageUI behind the `widget` argument of `function`, or null with
// the error pending (wrong type, or its C++ object is gone).
::VnMessageUI* widgetArgument(PyObject* widget, const char* function)
{
    ::VnMessageUI* target = nullptr;
    vnui::objectArgument(widget, tables.messageUIType(), &target, {function, "widget"},
                         "a VnMessageUI.VnMessageUI");
    return target;
}

PyObject* log(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"widget", "level", "text", "source", nullptr};
    PyObject* widget = nullptr;
    PyObject* levelArg = nullptr;
    PyObject* textArg = nullptr;
    PyObject* sourceArg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOO|O:log", const_cast<char**>(keywords), &widget, &levelArg,
                                     &textArg, &sourceArg))
        return nullptr;
    int level = 0;
    std::string message, source = "script";
    if (!vnui::intArgument(levelArg, {"log", "level"}, 0, INT_MAX, &level)
        || !vnui::textArgument(textArg, {"log", "text"}, &message)
        || (sourceArg && !vnui::textArgument(sourceArg, {"log", "source"}, &source, true)))
        return nullptr;
    // After the arguments, whose conversion (an __index__) may run code that
    // deletes the widget.
    ::VnMessageUI* target = widgetArgument(widget, "log");
    if (!target)
        return nullptr;
    if (vnui::inGuiThread()) {
        // Added at once; slots of messageLogged take the lock themselves.
        Py_BEGIN_ALLOW_THREADS
        target->log(unsigned(level), source.c_str(), 0, message);
        Py_END_ALLOW_THREADS
    } else {
        // From another thread the sink only queues the entry for the GUI
        // thread, without blocking. The interpreter lock stays held: a
        // Python-made widget cannot be destroyed meanwhile (its destruction
        // starts by taking the lock), so it is whole while it is told.
        target->log(unsigned(level), source.c_str(), 0, message);
    }
    Py_RETURN_NONE;
}

// The `path` argument of save_log_to as the file system's bytes (a new
// reference), or null with the error pending: a str, bytes or os.PathLike,
// as open() takes, naming no file when it holds NUL or text the file
// system's encoding cannot write.
PyObject* pathArgument(PyObject* path)
{
    const vnui::ArgumentPlace place{"save_log_to", "path"};
    constexpr const char* what = "a str, bytes or os.PathLike";
    if (!PyUnicode_Check(path) && !PyBytes_Check(path) && !PyObject_HasAttrString(
            reinterpret_cast<PyObject*>(Py_TYPE(path)), "__fspath__")) {
        vnui::refuseArgumentType(place, what, path);
        return nullptr;
    }
    Shiboken::AutoDecRef given(PyOS_FSPath(path)); // str or bytes; __fspath__'s own error otherwise
    if (given.isNull())
        return nullptr;
    Shiboken::AutoDecRef encoded(PyUnicode_Check(given) ? PyUnicode_EncodeFSDefault(given) : Py_NewRef(given));
    if (encoded.isNull()) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError))
            return nullptr;
        PyErr_Clear();
        Shiboken::AutoDecRef shown(PyObject_Repr(given));
        if (!shown.isNull())
            vnui::refuseArgument(PyExc_ValueError, place, "text the file system's encoding can write", shown);
        return nullptr;
    }
    if (std::memchr(PyBytes_AS_STRING(encoded.object()), 0, size_t(PyBytes_GET_SIZE(encoded.object())))) {
        Shiboken::AutoDecRef shown(PyObject_Repr(given));
        if (!shown.isNull())
            vnui::refuseArgument(PyExc_ValueError, place, "a path without NUL characters", shown);
        return nullptr;
    }
    return encoded.release();
}

PyObject* save_log_to(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"widget", "path", nullptr};
    PyObject* widget = nullptr;
    PyObject* pathArg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO:save_log_to", const_cast<char**>(keywords), &widget,
                                     &pathArg))
        return nullptr;
    Shiboken::AutoDecRef encodedPath(pathArgument(pathArg)); // bytes in the file system's encoding
    if (encodedPath.isNull())
        return nullptr;
    if (!vnui::requireGuiThread("vnmessageui_logging.save_log_to"))
        return nullptr;
    ::VnMessageUI* target = widgetArgument(widget, "save_log_to");
    if (!target)
        return nullptr;
    const QString path = QFile::decodeName(QByteArray(PyBytes_AS_STRING(encodedPath.object()),
                                                      int(PyBytes_GET_SIZE(encodedPath.object()))));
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
    if (!tables.bind())
        return nullptr;
    return PyModule_Create(&loggingModuleDef);
}
