// vnhost: the host application. A main window with the host's message log,
// an embedded Python interpreter that runs scripts and console lines, and
// the vnhost Python module built in.
#include "host_state.h"
#include "host_window.h"
#include "interrupts.h"
#include "python_runtime.h"
#include "thread_log.h"
#include "vnhost_module.h"

#include <VnMessageUI.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageWriter>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options
{
    bool offscreen = false;
    bool version = false;
    QString screenshot;
    std::string script;
    std::vector<std::string> scriptArgs;
};

void usage(FILE* out)
{
    std::fputs("usage: vnhost [--offscreen] [--screenshot FILE.png] [SCRIPT.py [ARGS...]]\n"
               "       vnhost --version\n"
               "  Runs SCRIPT.py inside the host application (sys.argv = [SCRIPT.py, ARGS...]),\n"
               "  then keeps running until the window is closed or the script calls vnhost.quit().\n"
               "  Offscreen, where no window can be closed, it also ends (with the script's status)\n"
               "  once the script has left nothing running that could still call quit(): no active\n"
               "  timer, no running QThread, no Python thread besides the main one. An offscreen\n"
               "  run that reported an uncaught exception (an override's, a slot's, a timer\n"
               "  callback's, a thread's) ends with status 1 where it would have ended with 0.\n"
               "  Without a script, opens the window with a Python console under the log\n"
               "  (vnhost and VnMessageUI imported).\n"
               "  Ctrl-C raises KeyboardInterrupt in running Python code, as in python3; while\n"
               "  the event loop waits, it ends the run cleanly (aboutToQuit, atexit) by SIGINT\n"
               "  (status 130); a second Ctrl-C before the first was dealt with ends it at once.\n"
               "  --offscreen         run without a display (needs a script or --screenshot)\n"
               "  --screenshot FILE   save a picture of the main window after the script, then exit;\n"
               "                      the extension names the format (.png, .jpg, .bmp, ...)\n"
               "  --version           print the version and exit\n",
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
        } else if (arg == "--version") {
            std::printf("vnhost %s (Qt %s, Python %s)\n", VNHOST_VERSION, qVersion(), PY_VERSION);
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
    if (options->offscreen && options->script.empty() && options->screenshot.isEmpty()) {
        // Nothing would ever end such a run: no window to close, no script to call quit().
        std::fputs("vnhost: --offscreen needs a script to run (or --screenshot): without a window "
                   "there is no console to type into\n",
                   stderr);
        usage(stderr);
        *status = 2;
        return false;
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

// The Python of the virtual environment vnhost is installed in, or empty
// outside one. A venv is recognised as CPython recognises it for its own
// program: a pyvenv.cfg beside the program or in its parent directory. The
// interpreter is then started as that environment's python3 (sys.executable),
// so that its site setup reads the same pyvenv.cfg and puts the environment's
// packages (and the system's, where it includes them) on sys.path.
QString environmentPython()
{
    const QDir bin(QCoreApplication::applicationDirPath());
    for (const QString& cfg : {QStringLiteral("pyvenv.cfg"), QStringLiteral("../pyvenv.cfg")}) {
        if (QFileInfo(bin.filePath(cfg)).isFile())
            return QDir::cleanPath(bin.filePath(QStringLiteral("python3")));
    }
    return {};
}

// The image formats a screenshot can be written in, as "bmp, jpg, png, ...".
QString screenshotFormats()
{
    QStringList formats;
    for (const QByteArray& format : QImageWriter::supportedImageFormats())
        formats << QString::fromLatin1(format);
    return formats.join(QStringLiteral(", "));
}

// False, after saying why, when the screenshot cannot be written where asked:
// its extension names no image format Qt writes, or its directory is missing
// or not writable.
bool screenshotWritable(const QString& path)
{
    const QFileInfo target(path);
    const QString suffix = target.suffix().toLower();
    if (!QImageWriter::supportedImageFormats().contains(suffix.toLatin1())) {
        const QString why = suffix.isEmpty() ? QStringLiteral("the file name has no extension to name its format")
                                             : QStringLiteral("unknown image format \"%1\"").arg(suffix);
        std::fprintf(stderr, "vnhost: cannot write screenshot %s: %s; use one of: %s\n", qPrintable(path),
                     qPrintable(why), qPrintable(screenshotFormats()));
        return false;
    }
    const QFileInfo dir(target.absolutePath());
    if (dir.isDir() && dir.isWritable() && (!target.exists() || target.isWritable()))
        return true;
    std::fprintf(stderr, "vnhost: cannot write screenshot %s: directory missing or not writable\n", qPrintable(path));
    return false;
}

// Qt's messages that tell a user nothing to act on: what the offscreen
// platform cannot do without a window system (raise a window, grab the
// keyboard for a popup menu such as customMenu()'s, pass size hints, ...),
// and a missing XDG_RUNTIME_DIR, for which Qt picks a private directory
// itself. Every other message goes to the handler before.
QtMessageHandler qtMessages = nullptr;

bool tellsNothingToAct(const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to ")))
        return true;
    static const char* const windowSystemNotes[] = {
        "This plugin does not support propagateSizeHints()",
        "This plugin does not support raise()",
        "This plugin does not support lower()",
        "This plugin does not support grabbing the keyboard",
        "This plugin does not support grabbing the mouse",
        "This plugin does not support setting window opacity",
        "This plugin does not support setting window masks",
        "This plugin does not support setParent!",
    };
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        return false;
    return std::any_of(std::begin(windowSystemNotes), std::end(windowSystemNotes),
                       [&message](const char* note) { return message == QLatin1String(note); });
}

void quietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && tellsNothingToAct(message))
        return;
    qtMessages(type, context, message);
}

// How often an offscreen host looks whether the script left work running,
// and how many looks in a row must find none before it ends.
constexpr int idleCheckMs = 100;
constexpr int idleChecksToEnd = 3;

// Runs the event loop after the script, with the interpreter lock given up
// (overrides and slots take it themselves); takes the screenshot. Returns
// the program's status.
int runEventLoop(QApplication& app, const Options& options, int status)
{
    HostState& host = HostState::instance();
    // Nobody can close an offscreen window: a failed script ends the program.
    const bool keepRunning =
        !host.quitRequested() && !vnhost::endingByInterrupt() && !(options.offscreen && status != 0);
    PyThreadState* saved = PyEval_SaveThread();
    bool screenshotTaken = false;
    auto takeScreenshot = [&] {
        if (screenshotTaken || options.screenshot.isEmpty() || !host.hasWindow())
            return;
        screenshotTaken = true;
        QImageWriter writer(options.screenshot);
        if (!writer.write(host.window()->grab().toImage())) {
            std::fprintf(stderr, "vnhost: cannot write screenshot %s: %s\n", qPrintable(options.screenshot),
                         qPrintable(writer.errorString()));
            status = 2;
        }
    };
    QTimer idleCheck;
    int idleChecks = 0;
    if (keepRunning) {
        if (!options.screenshot.isEmpty()) {
            // Let pending paints and queued log entries land first.
            QTimer::singleShot(200, &app, [&] {
                takeScreenshot();
                QCoreApplication::exit(0);
            });
        } else if (options.offscreen && !options.script.empty()) {
            QObject::connect(&idleCheck, &QTimer::timeout, [&] {
                idleChecks = vnhost::scriptWorkRunning() ? 0 : idleChecks + 1;
                if (idleChecks == idleChecksToEnd) {
                    host.log(vnutil::VnMessage::Info, "vnhost",
                             "the script left nothing running and did not call quit(): ending");
                    QCoreApplication::exit(0);
                }
            });
            idleCheck.start(idleCheckMs);
        }
        vnhost::runHostLoop(app);
        threadlog::handOverAll(); // the threads' batches join the queue
    } else {
        threadlog::handOverAll();
        QCoreApplication::processEvents(); // queued log entries reach the window
    }
    idleCheck.stop();
    takeScreenshot();
    PyEval_RestoreThread(saved);
    if (host.quitRequested() && status != 2)
        status = host.quitStatus();
    if (vnhost::endingByInterrupt())
        status = vnhost::interruptedStatus;
    return status;
}

// Ends the program in an order that keeps every callback safe: exit handlers
// while the window still exists, then the widgets scripts made (their C++
// objects may call back into Python) and the window, so their Python
// objects detach while the runtime still exists, then the interpreter.
int shutDown(int status)
{
    // A Ctrl-C after the event loop ended still ends the run as one.
    vnhost::takePendingInterrupt();
    // From here on, entries that threads log are dropped quietly, also
    // those still queued when the log is deleted below.
    HostState::instance().beginShutdown();
    {
        Shiboken::AutoDecRef atexitModule(PyImport_ImportModule("atexit"));
        Shiboken::AutoDecRef done(atexitModule.isNull() ? nullptr
                                                        : PyObject_CallMethod(atexitModule, "_run_exitfuncs", nullptr));
        if (done.isNull())
            PyErr_Print();
    }
    vnhost::stopCatchingInterrupts();
    HostWindow* window = HostState::instance().window(); // null if a script deleted it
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

// The program until the interpreter is gone; main() then ends it.
int runHost(int argc, char** argv)
{
    Options options;
    int status = 0;
    if (!parseOptions(argc, argv, &options, &status))
        return status;
    if (options.offscreen)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qtMessages = qInstallMessageHandler(quietQtMessages);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vnhost"));
    QApplication::setOrganizationName(QStringLiteral("vnui"));
    threadlog::prepare(); // before the script's threads log
    if (!options.screenshot.isEmpty() && !screenshotWritable(options.screenshot))
        return 2;

    HostState& host = HostState::instance();
    HostWindow* window = host.window();
    host.log(vnutil::VnMessage::Info, "vnhost", "vnhost started");

    std::vector<std::string> pythonArgv = {options.script.empty() ? std::string("vnhost") : options.script};
    pythonArgv.insert(pythonArgv.end(), options.scriptArgs.begin(), options.scriptArgs.end());
    if (!vnhost::startPython(pythonArgv, options.script, modulePaths(), environmentPython()))
        return 2;
    {
        Shiboken::AutoDecRef vnhostModule(PyImport_ImportModule("vnhost"));
        if (vnhostModule.isNull() || !vnhost::logUncaughtExceptions()) {
            std::fprintf(stderr, "vnhost: cannot load the vnhost module:\n%s", vnhost::takeTraceback().c_str());
            return 2;
        }
    }
    vnhost::catchInterrupts();

    // Laid out before it is shown, as QWidget::adjustSize() would: its size
    // constraints are then in place before the platform window exists. Set
    // afterwards, they go to the platform window, which the offscreen
    // platform cannot take ("This plugin does not support
    // propagateSizeHints()" on every start).
    window->layout()->activate();
    window->show();
    if (!options.script.empty())
        status = vnhost::runScript(options.script);
    else
        window->console()->setFocus();
    status = runEventLoop(app, options, status);
    // Offscreen nobody watches the log: an exception that only reached it
    // must not end the run as a success.
    if (options.offscreen && status == 0) {
        if (const long reported = vnhost::uncaughtExceptionsReported()) {
            std::fprintf(stderr, "vnhost: exit status 1: %ld uncaught exception%s reported (above)\n", reported,
                         reported == 1 ? " was" : "s were");
            status = 1;
        }
    }
    return shutDown(status);
}

} // namespace

int main(int argc, char** argv)
{
    // After an interrupt, by SIGINT once everything is shut down.
    return vnhost::exitStatus(runHost(argc, argv));
}
