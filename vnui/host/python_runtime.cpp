#include "python_runtime.h"

#include "host_state.h"
#include "interrupts.h"
#include "vnhost_module.h"

#include <VnMessageUI.h>

#include <bindingmanager.h>

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>

#include <cstdio>
#include <cstring>

namespace vnhost {

namespace {

// The exception a script ended with, taken as vnui::FetchedError holds it:
// the one holder for both error paths (SystemExit and a traceback).
class FetchedException
{
public:
    // The status sys.exit(code) asks for, as python3 reports it: an int code
    // is the status, None gives 0; any other code (a message) is printed to
    // sys.stderr and gives 1. `message` receives what was printed.
    int exitStatus(std::string* message)
    {
        Shiboken::AutoDecRef code(!m_error.value.isNull() ? PyObject_GetAttrString(m_error.value, "code") : nullptr);
        PyErr_Clear();
        if (code.isNull() || code.object() == Py_None)
            return 0;
        if (PyLong_Check(code))
            return int(PyLong_AsLong(code));
        Shiboken::AutoDecRef text(PyObject_Str(code));
        if (const char* utf8 = text.isNull() ? nullptr : PyUnicode_AsUTF8(text))
            *message = utf8;
        PyObject* err = PySys_GetObject("stderr"); // borrowed
        if (!text.isNull() && err && err != Py_None) {
            PyFile_WriteObject(text, err, Py_PRINT_RAW);
            PyFile_WriteString("\n", err);
        }
        PyErr_Clear();
        return 1;
    }

    // The formatted exception, without the frames of the script runner.
    std::string text()
    {
        skipRunnerFrames();
        std::string text = "unknown error";
        Shiboken::AutoDecRef tracebackModule(PyImport_ImportModule("traceback"));
        if (!tracebackModule.isNull() && !m_error.type.isNull()) {
            Shiboken::AutoDecRef lines(PyObject_CallMethod(
                tracebackModule, "format_exception", "OOO", m_error.type.object(),
                m_error.value.isNull() ? Py_None : m_error.value.object(),
                m_error.traceback.isNull() ? Py_None : m_error.traceback.object()));
            Shiboken::AutoDecRef empty(PyUnicode_FromString(""));
            Shiboken::AutoDecRef joined(lines.isNull() ? nullptr : PyUnicode_Join(empty, lines));
            if (!joined.isNull())
                text = PyUnicode_AsUTF8(joined);
        }
        PyErr_Clear();
        return text;
    }

private:
    void skipRunnerFrames()
    {
        while (!m_error.traceback.isNull() && PyTraceBack_Check(m_error.traceback.object())) {
            Shiboken::AutoDecRef frame(PyObject_GetAttrString(m_error.traceback, "tb_frame"));
            PyCodeObject* code =
                frame.isNull() ? nullptr : PyFrame_GetCode(reinterpret_cast<PyFrameObject*>(frame.object()));
            Shiboken::AutoDecRef codeRef(reinterpret_cast<PyObject*>(code));
            const char* file = code ? PyUnicode_AsUTF8(code->co_filename) : nullptr;
            PyObject* next = PyObject_GetAttrString(m_error.traceback, "tb_next");
            if (!file || std::strcmp(file, "<frozen runpy>") != 0 || !next || next == Py_None) {
                Py_XDECREF(next);
                break;
            }
            m_error.traceback.reset(next);
        }
        PyErr_Clear();
    }

    vnui::FetchedError m_error;
};

void appendPath(PyObject* sysPath, const QString& path, bool first)
{
    // The list takes its own reference to the item, so this one is released on return in both
    // cases.
    Shiboken::AutoDecRef item(PyUnicode_FromString(path.toUtf8().constData()));
    if (first)
        PyList_Insert(sysPath, 0, item);
    else
        PyList_Append(sysPath, item);
}

} // namespace

bool startPython(const std::vector<std::string>& argv, const std::string& script, const QStringList& modulePaths,
                 const QString& executable)
{
    if (PyImport_AppendInittab("vnhost", &PyInit_vnhost) == -1)
        return false;
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0; // Ctrl-C and friends belong to the application
    // Decoded by Python itself, after it pre-initialized: an allocator chosen
    // by PYTHONMALLOC then owns the decoded text.
    std::vector<char*> bytesArgv;
    for (const std::string& a : argv)
        bytesArgv.push_back(const_cast<char*>(a.c_str()));
    PyStatus status = PyConfig_SetBytesArgv(&config, Py_ssize_t(bytesArgv.size()), bytesArgv.data());
    config.parse_argv = 0;
    if (!PyStatus_Exception(status) && !executable.isEmpty())
        status = PyConfig_SetBytesString(&config, &config.executable, QFile::encodeName(executable).constData());
    if (!PyStatus_Exception(status))
        status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        std::fprintf(stderr, "vnhost: cannot start Python: %s\n", status.err_msg ? status.err_msg : "");
        return false;
    }
    // The script's directory first, as for `python3 SCRIPT.py`, then our modules.
    PyObject* sysPath = PySys_GetObject("path"); // borrowed
    if (!script.empty())
        appendPath(sysPath, QFileInfo(QString::fromStdString(script)).absolutePath(), true);
    for (const QString& path : modulePaths)
        appendPath(sysPath, path, false);
    return true;
}

// Leaves no exception pending. The text is "unknown error" if there was none.
std::string takeTraceback()
{
    return FetchedException().text();
}

int runScript(const std::string& script)
{
    HostState& host = HostState::instance();
    host.log(vnutil::VnMessage::Info, "vnhost", "running script " + script);
    QElapsedTimer timer;
    timer.start();
    Shiboken::AutoDecRef runpy(PyImport_ImportModule("runpy"));
    Shiboken::AutoDecRef runPath(runpy.isNull() ? nullptr : PyObject_GetAttrString(runpy, "run_path"));
    Shiboken::AutoDecRef args(Py_BuildValue("(s)", script.c_str()));
    Shiboken::AutoDecRef kwargs(Py_BuildValue("{ss}", "run_name", "__main__"));
    Shiboken::AutoDecRef result(runPath.isNull() ? nullptr : PyObject_Call(runPath, args, kwargs));
    const std::string elapsed = std::to_string(timer.elapsed()) + " ms";
    if (!result.isNull()) {
        host.log(vnutil::VnMessage::Info, "vnhost", "script " + script + " finished in " + elapsed);
        return 0;
    }
    const bool exited = PyErr_ExceptionMatches(PyExc_SystemExit);
    const bool interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt);
    FetchedException exception;
    if (exited) {
        std::string message;
        const int status = exception.exitStatus(&message);
        const std::string exitedWith =
            "script " + script + " exited with status " + std::to_string(status) + " after " + elapsed;
        if (message.empty())
            host.log(vnutil::VnMessage::Info, "vnhost", exitedWith);
        else
            host.log(vnutil::VnMessage::Error, "vnhost", exitedWith + ": " + message);
        host.requestQuit(status);
        return status;
    }
    const std::string traceback = exception.text();
    std::fputs(traceback.c_str(), stderr);
    if (interrupted) {
        // As python3 ends on a KeyboardInterrupt nobody caught, traceback printed.
        host.log(vnutil::VnMessage::Info, "vnhost", "script " + script + " interrupted after " + elapsed);
        endByInterrupt();
        return interruptedStatus;
    }
    host.log(vnutil::VnMessage::Error, "vnhost", "script " + script + " failed after " + elapsed + ":\n" + traceback);
    return 1;
}

namespace {

// sys.excepthook and threading.excepthook: the previous hook's report (the
// traceback on stderr), then the same text as an error entry in the host's
// log while it exists; each report is counted. A KeyboardInterrupt is
// printed and ends the run as Ctrl-C does, uncounted. An
// exception raised while logging (a slot of messageLogged, say) is reported
// by the previous hook alone, never logged in a loop.
const char* exceptionLogger = R"PY(
import sys, threading, traceback, vnhost

_previous = sys.excepthook
_previous_thread_hook = threading.excepthook
_logging = threading.local()
reported = 0  # uncaught exceptions so far: an offscreen run then fails

def excepthook(kind, value, tb):
    global reported
    if issubclass(kind, KeyboardInterrupt):
        # Ctrl-C that the Python code it reached did not catch: the run ends.
        _previous(kind, value, tb)
        _end_by_interrupt()
        return
    reported += 1
    _previous(kind, value, tb)
    if getattr(_logging, "active", False):
        return
    _logging.active = True
    try:
        text = "".join(traceback.format_exception(kind, value, tb)).rstrip("\n")
        vnhost.log(3, "uncaught exception:\n" + text, source="python")
    except Exception:
        pass  # the log is gone, or refused the text: stderr has the report
    finally:
        _logging.active = False

def thread_excepthook(args):
    # A Python thread's exception is reported like the main thread's;
    # SystemExit ends a thread quietly, as it always does.
    if issubclass(args.exc_type, SystemExit):
        return _previous_thread_hook(args)
    global reported
    reported += 1
    _previous_thread_hook(args)
    try:
        text = "".join(traceback.format_exception(args.exc_type, args.exc_value, args.exc_traceback))
        name = args.thread.name if args.thread is not None else "a thread"
        vnhost.log(3, "uncaught exception in %s:\n%s" % (name, text.rstrip("\n")), source="python")
    except Exception:
        pass  # as above

sys.excepthook = excepthook
threading.excepthook = thread_excepthook
)PY";

PyObject* exceptionHook = nullptr; // the installed sys.excepthook, kept for its count

PyObject* endByInterruptFromPython(PyObject*, PyObject*)
{
    endByInterrupt();
    Py_RETURN_NONE;
}

PyMethodDef endByInterruptDef = {"_end_by_interrupt", endByInterruptFromPython, METH_NOARGS, nullptr};

} // namespace

bool logUncaughtExceptions()
{
    exceptionHook = definedBy(exceptionLogger, "excepthook");
    Shiboken::AutoDecRef endFunction(exceptionHook ? PyCFunction_New(&endByInterruptDef, nullptr) : nullptr);
    return !endFunction.isNull()
        && PyDict_SetItemString(PyFunction_GetGlobals(exceptionHook), "_end_by_interrupt", endFunction) == 0;
}

long uncaughtExceptionsReported()
{
    // Both hooks add to the same global, so the count covers the main thread and Python's threads.
    // Reading it through the kept function still works after a script has replaced sys.excepthook.
    PyObject* globals = exceptionHook ? PyFunction_GetGlobals(exceptionHook) : nullptr; // borrowed
    PyObject* count = globals ? PyDict_GetItemString(globals, "reported") : nullptr;    // borrowed
    return count && PyLong_Check(count) ? PyLong_AsLong(count) : 0;
}

bool scriptWorkRunning()
{
    Shiboken::GilState gil;
    Shiboken::AutoDecRef threading(PyImport_ImportModule("threading"));
    Shiboken::AutoDecRef count(threading.isNull() ? nullptr : PyObject_CallMethod(threading, "active_count", nullptr));
    if (count.isNull()) {
        if (!takeKeyboardInterrupt()) // a Ctrl-C taken here still counts
            PyErr_Clear();
    } else if (PyLong_AsLong(count) > 1) {
        return true;
    }
    auto* objectType = sbkType(tables.core.types, SBK_QOBJECT_IDX);
    for (PyObject* obj : Shiboken::BindingManager::instance().getAllPyObjects()) {
        if (!PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(objectType))
            || !Shiboken::Object::isValid(obj, false))
            continue;
        auto* object = static_cast<QObject*>(
            Shiboken::Object::cppPointer(reinterpret_cast<SbkObject*>(obj), reinterpret_cast<PyTypeObject*>(objectType)));
        if (!object)
            continue;
        if (auto* thread = qobject_cast<QThread*>(object); thread && thread->isRunning())
            return true;
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(object->thread());
        if (dispatcher && !dispatcher->registeredTimers(object).isEmpty())
            return true;
    }
    return false;
}

} // namespace vnhost
