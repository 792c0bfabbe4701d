#include "interrupts.h"

#include "host_state.h"

#include <VnMessageUI.h>

#include <sbkpython.h>

#include <autodecref.h>
#include <gilstate.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace vnhost {

namespace {

// Read by the signal handler, which may run on any thread.
std::atomic<int> unsettled{0};     // Ctrl-Cs since Python code last took one and went back to the loop
std::atomic<bool> ending{false};   // an interrupt ends the run
std::atomic<bool> catching{false}; // the handler below is installed
int wakeRead = -1;
int wakeWrite = -1;
int hostLoopLevel = 0; // the event-loop level of the host's own loop; 0 before it runs

void setDefaultAction()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// Async-signal-safe only: atomics, sigaction, raise, write and
// PyErr_SetInterruptEx, which Python documents as such.
void onInterrupt(int)
{
    const int savedErrno = errno;
    if (ending.load() || unsettled.fetch_add(1) > 0) {
        // The one before is still under way: end at once, by the signal's
        // default action once this handler returns.
        setDefaultAction();
        raise(SIGINT);
    } else {
        PyErr_SetInterruptEx(SIGINT); // KeyboardInterrupt in the Python code the main thread runs next
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = write(wakeWrite, &byte, 1); // wakes a waiting event loop
    }
    errno = savedErrno;
}

// Whether Python code is on the main thread's stack below this call (it
// called into Qt, which called us). Needs the interpreter lock.
bool pythonCodeBelow()
{
    PyFrameObject* frame = PyThreadState_GetFrame(PyThreadState_Get());
    Py_XDECREF(frame);
    return frame != nullptr;
}

// In an event loop, after a Ctrl-C: ends the run, unless Python code took
// the Ctrl-C meanwhile.
void interruptArrived()
{
    char drained[64];
    while (read(wakeRead, drained, sizeof drained) > 0) {
    }
    Shiboken::GilState gil;
    if (pythonCodeBelow() && QThread::currentThread()->loopLevel() <= hostLoopLevel) {
        // Python code processes events while it runs: it takes the
        // KeyboardInterrupt itself as it resumes. Look again once the loop
        // turns: the next Ctrl-C counts as a first one again once that code
        // went back to the host's event loop.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { interruptArrived(); });
        return;
    }
    // An event loop waits: the host's own, or one that the host or Python
    // code started (a dialog's, the application's exec_()), which returns.
    if (PyErr_CheckSignals() == 0) {
        // Python code took it and went back to the event loop: the next
        // Ctrl-C counts as a first one again.
        if (!ending.load())
            unsettled = 0;
    } else if (!takeKeyboardInterrupt()) {
        PyErr_Print(); // the handler a script set for another signal failed
    }
}

} // namespace

void catchInterrupts()
{
    struct sigaction current = {};
    if (sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
        return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("vnhost: Ctrl-C keeps its default action: pipe2");
        return;
    }
    // Python's handler raises the KeyboardInterrupt; signal.signal installs
    // Python's own C handler, which ours replaces below.
    Shiboken::AutoDecRef signalModule(PyImport_ImportModule("signal"));
    Shiboken::AutoDecRef handler(signalModule.isNull() ? nullptr
                                                       : PyObject_GetAttrString(signalModule, "default_int_handler"));
    Shiboken::AutoDecRef previous(
        handler.isNull() ? nullptr : PyObject_CallMethod(signalModule, "signal", "iO", SIGINT, handler.object()));
    if (previous.isNull()) {
        PyErr_Print();
        close(fds[0]);
        close(fds[1]);
        return;
    }
    wakeRead = fds[0];
    wakeWrite = fds[1];
    auto* notifier = new QSocketNotifier(wakeRead, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { interruptArrived(); });
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART, as Python's own handler: a blocking call returns so
    // that Python raises the KeyboardInterrupt.
    action.sa_flags = SA_ONSTACK;
    if (sigaction(SIGINT, &action, nullptr) == 0)
        catching = true;
}

int runHostLoop(QApplication& app)
{
    hostLoopLevel = QThread::currentThread()->loopLevel() + 1;
    const int status = app.exec();
    hostLoopLevel = 0;
    return status;
}

void endByInterrupt()
{
    if (ending.exchange(true))
        return;
    HostState::instance().log(vnutil::VnMessage::Info, "vnhost", "interrupted (Ctrl-C): ending");
    QCoreApplication::exit(interruptedStatus); // every running event loop, as quit() ends them
}

bool endingByInterrupt()
{
    return ending.load();
}

bool takeKeyboardInterrupt()
{
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt))
        return false;
    PyErr_Clear();
    endByInterrupt();
    return true;
}

void takePendingInterrupt()
{
    if (catching.load() && PyErr_CheckSignals() != 0 && !takeKeyboardInterrupt())
        PyErr_Print();
}

void stopCatchingInterrupts()
{
    if (catching.exchange(false))
        setDefaultAction();
}

int exitStatus(int status)
{
    if (!ending.load())
        return status;
    std::fflush(nullptr);
    setDefaultAction();
    raise(SIGINT);
    return interruptedStatus; // SIGINT is blocked
}

} // namespace vnhost
