// vnhost: the host application. A main window with the host's message log,
// an embedded Python interpreter that runs scripts and console lines, and
// the vnhost Python module built in.
#include "host_state.h"
#include "host_window.h"
#include "vnhost_common.h"

#include <VnMessageUI.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Options
{
    bool offscreen = false;
    QString screenshot;
    std::string script;
    std::vector<std::string> scriptArgs;
};

void usage(FILE* out)
{
    std::fputs("usage: vnhost [--offscreen] [--screenshot FILE.png] [SCRIPT.py [ARGS...]]\n"
               "  Runs SCRIPT.py inside the host application (sys.argv = [SCRIPT.py, ARGS...]),\n"
               "  then keeps running until the window is closed or the script calls vnhost.quit().\n"
               "  Without a script, opens the window with a Python console under the log.\n"
               "  --offscreen         run without a display\n"
               "  --screenshot FILE   save a picture of the main window after the script, then exit\n",
               out);
}

// Parses the options before the script; everything after the script belongs to it.
bool parseOptions(int argc, char** argv, Options* options, int* status)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options->script.empty()) {
            options->scriptArgs.push_back(arg);
        } else if (arg == "--offscreen") {
            options->offscreen = true;
        } else if (arg == "--screenshot") {
            if (++i >= argc) {
                std::fputs("vnhost: --screenshot needs a file name\n", stderr);
                *status = 2;
                return false;
            }
            options->screenshot = QString::fromLocal8Bit(argv[i]);
        } else if (arg == "-h" || arg == "--help") {
            usage(stdout);
            *status = 0;
            return false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "vnhost: unknown option %s\n", arg.c_str());
            usage(stderr);
            *status = 2;
            return false;
        } else {
            options->script = arg;
        }
    }
    return true;
}

// Where the Python modules live relative to the program: the build tree's
// python/ or an installed prefix's lib/python3/dist-packages.
QStringList modulePaths()
{
    const QDir bin(QCoreApplication::applicationDirPath());
    QStringList paths;
    for (const QString& rel : {QStringLiteral("../python"), QStringLiteral("../lib/python3/dist-packages")}) {
        const QString path = QDir::cleanPath(bin.filePath(rel));
        if (QFileInfo(path).isDir())
            paths << path;
    }
    return paths;
}

bool startPython(const Options& options, const QStringList& paths)
{
    if (PyImport_AppendInittab("vnhost", &PyInit_vnhost) == -1)
        return false;
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0; // Ctrl-C and friends belong to the application
    std::vector<std::string> argv = {options.script.empty() ? std::string("vnhost") : options.script};
    argv.insert(argv.end(), options.scriptArgs.begin(), options.scriptArgs.end());
    std::vector<wchar_t*> wargv;
    for (const std::string& a : argv)
        wargv.push_back(Py_DecodeLocale(a.c_str(), nullptr));
    PyStatus status = PyConfig_SetArgv(&config, Py_ssize_t(wargv.size()), wargv.data());
    for (wchar_t* w : wargv)
        PyMem_RawFree(w);
    config.parse_argv = 0;
    if (!PyStatus_Exception(status))
        status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        std::fprintf(stderr, "vnhost: cannot start Python: %s\n", status.err_msg ? status.err_msg : "");
        return false;
    }
    // The script's directory first, as for `python3 SCRIPT.py`, then our modules.
    PyObject* sysPath = PySys_GetObject("path"); // borrowed
    if (!options.script.empty()) {
        const QString dir = QFileInfo(QString::fromStdString(options.script)).absolutePath();
        Shiboken::AutoDecRef item(PyUnicode_FromString(dir.toUtf8().constData()));
        PyList_Insert(sysPath, 0, item);
    }
    for (const QString& p : paths) {
        Shiboken::AutoDecRef item(PyUnicode_FromString(p.toUtf8().constData()));
        PyList_Append(sysPath, item);
    }
    return true;
}

// Text of the pending exception with its traceback; clears it.
std::string takeTraceback()
{
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    // Leave out the frames of the runner itself.
    while (tb && PyTraceBack_Check(tb)) {
        PyObject* frame = PyObject_GetAttrString(tb, "tb_frame");
        Shiboken::AutoDecRef frameRef(frame);
        PyCodeObject* code = frame ? PyFrame_GetCode(reinterpret_cast<PyFrameObject*>(frame)) : nullptr;
        Shiboken::AutoDecRef codeRef(reinterpret_cast<PyObject*>(code));
        const char* file = code ? PyUnicode_AsUTF8(code->co_filename) : nullptr;
        PyObject* next = PyObject_GetAttrString(tb, "tb_next");
        if (!file || std::strcmp(file, "<frozen runpy>") != 0 || !next || next == Py_None) {
            Py_XDECREF(next);
            break;
        }
        Py_DECREF(tb);
        tb = next;
    }
    PyErr_Clear();
    std::string text = "unknown error";
    Shiboken::AutoDecRef tracebackModule(PyImport_ImportModule("traceback"));
    if (!tracebackModule.isNull() && type) {
        Shiboken::AutoDecRef lines(PyObject_CallMethod(tracebackModule, "format_exception", "OOO", type,
                                                       value ? value : Py_None, tb ? tb : Py_None));
        Shiboken::AutoDecRef empty(PyUnicode_FromString(""));
        Shiboken::AutoDecRef joined(lines.isNull() ? nullptr : PyUnicode_Join(empty, lines));
        if (!joined.isNull())
            text = PyUnicode_AsUTF8(joined);
    }
    PyErr_Clear();
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return text;
}

// Runs the script as __main__. Returns the exit status it asks for: 0 on
// success, 1 after an exception, SystemExit's code when it calls sys.exit().
int runScript(const std::string& script, VnMessageUI* log)
{
    log->log(vnutil::VnMessage::Info, "vnhost", 0, "running script " + script);
    QElapsedTimer timer;
    timer.start();
    Shiboken::AutoDecRef runpy(PyImport_ImportModule("runpy"));
    Shiboken::AutoDecRef runPath(runpy.isNull() ? nullptr : PyObject_GetAttrString(runpy, "run_path"));
    Shiboken::AutoDecRef args(Py_BuildValue("(s)", script.c_str()));
    Shiboken::AutoDecRef kwargs(Py_BuildValue("{ss}", "run_name", "__main__"));
    Shiboken::AutoDecRef result(runPath.isNull() ? nullptr : PyObject_Call(runPath, args, kwargs));
    const std::string elapsed = std::to_string(timer.elapsed()) + " ms";
    if (!result.isNull()) {
        log->log(vnutil::VnMessage::Info, "vnhost", 0, "script " + script + " finished in " + elapsed);
        return 0;
    }
    if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        int status = 0;
        Shiboken::AutoDecRef code(value ? PyObject_GetAttrString(value, "code") : nullptr);
        if (!code.isNull() && PyLong_Check(code))
            status = int(PyLong_AsLong(code));
        else if (!code.isNull() && code.object() != Py_None)
            status = 1;
        PyErr_Clear();
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        log->log(vnutil::VnMessage::Info, "vnhost", 0,
                 "script " + script + " exited with status " + std::to_string(status) + " after " + elapsed);
        HostState::instance().requestQuit(status);
        return status;
    }
    const std::string traceback = takeTraceback();
    std::fputs(traceback.c_str(), stderr);
    log->log(vnutil::VnMessage::Error, "vnhost", 0, "script " + script + " failed after " + elapsed + ":\n" + traceback);
    return 1;
}

// A worker thread that logs a status line now and then, through the
// thread-safe log.
class StatusWorker
{
public:
    explicit StatusWorker(VnMessageUI* log)
        : m_thread(QThread::create([this, log] {
              QElapsedTimer up;
              up.start();
              while (!m_stop.load()) {
                  for (int i = 0; i < 50 && !m_stop.load(); ++i)
                      QThread::msleep(100);
                  if (!m_stop.load())
                      log->log(vnutil::VnMessage::Debug, "status", 0,
                               "up " + std::to_string(up.elapsed() / 1000) + " s");
              }
          }))
    {
        m_thread->start();
    }
    ~StatusWorker()
    {
        m_stop = true;
        m_thread->wait();
    }

private:
    std::atomic<bool> m_stop{false};
    std::unique_ptr<QThread> m_thread;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    int status = 0;
    if (!parseOptions(argc, argv, &options, &status))
        return status;
    if (options.offscreen)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vnhost"));
    QApplication::setOrganizationName(QStringLiteral("vnui"));

    if (!options.screenshot.isEmpty()) {
        const QFileInfo target(options.screenshot);
        if (!QFileInfo(target.absolutePath()).isDir() || !QFileInfo(target.absolutePath()).isWritable()
            || (target.exists() && !target.isWritable())) {
            std::fprintf(stderr, "vnhost: cannot write screenshot %s: directory missing or not writable\n",
                         qPrintable(options.screenshot));
            return 2;
        }
    }

    HostWindow* window = HostState::instance().window();
    VnMessageUI* log = window->messages();
    log->log(vnutil::VnMessage::Info, "vnhost", 0, "vnhost started");

    if (!startPython(options, modulePaths()))
        return 2;
    {
        Shiboken::AutoDecRef vnhostModule(PyImport_ImportModule("vnhost"));
        if (vnhostModule.isNull()) {
            const std::string traceback = takeTraceback();
            std::fprintf(stderr, "vnhost: cannot load the vnhost module:\n%s", traceback.c_str());
            return 2;
        }
    }

    window->show();
    StatusWorker status_worker(log);

    if (!options.script.empty())
        status = runScript(options.script, log);
    else
        window->console()->setFocus();

    HostState& host = HostState::instance();
    // Nobody can close an offscreen window: a failed script ends the program.
    const bool keepRunning = !host.quitRequested() && !(options.offscreen && status != 0);
    PyThreadState* saved = PyEval_SaveThread(); // overrides and slots take the lock themselves
    bool screenshotTaken = false;
    auto takeScreenshot = [&] {
        if (screenshotTaken || options.screenshot.isEmpty() || !host.hasWindow())
            return;
        screenshotTaken = true;
        if (!window->grab().save(options.screenshot)) {
            std::fprintf(stderr, "vnhost: cannot write screenshot %s\n", qPrintable(options.screenshot));
            status = 2;
        }
    };
    if (keepRunning) {
        if (!options.screenshot.isEmpty()) {
            // Let pending paints and queued log entries land first.
            QTimer::singleShot(200, &app, [&] {
                takeScreenshot();
                QCoreApplication::exit(0);
            });
        }
        app.exec();
    } else {
        QCoreApplication::processEvents(); // queued log entries reach the window
    }
    takeScreenshot();
    PyEval_RestoreThread(saved);
    if (host.quitRequested() && status != 2)
        status = host.quitStatus();

    // Exit handlers run while the window still exists; then the window goes
    // before the interpreter, so its Python objects detach while the runtime
    // still exists.
    {
        Shiboken::AutoDecRef atexitModule(PyImport_ImportModule("atexit"));
        Shiboken::AutoDecRef done(atexitModule.isNull() ? nullptr
                                                        : PyObject_CallMethod(atexitModule, "_run_exitfuncs", nullptr));
        if (done.isNull())
            PyErr_Print();
    }
    // Widgets that scripts made (their C++ objects may call back into
    // Python) go while the interpreter still runs.
    QList<QPointer<QWidget>> leftOver; // a window may own others: guard each
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != window)
            leftOver << widget;
    }
    for (const QPointer<QWidget>& widget : leftOver)
        delete widget.data();
    delete window;
    if (Py_FinalizeEx() < 0 && status == 0)
        status = 120; // as python3 does when flushing its output fails
    return status;
}
