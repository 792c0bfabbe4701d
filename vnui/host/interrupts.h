// Ctrl-C (SIGINT) in the host program. While Python code runs in the main
// thread, it raises KeyboardInterrupt there, as in python3. While an event
// loop waits (the host's own, a dialog's, or one that Python code started,
// such as the application's exec_(), which then returns), it ends the run
// the way quit() does: aboutToQuit, the exit handlers and the log's last
// entries still happen. So does a KeyboardInterrupt nobody caught. A run
// ended so ends as python3 ends after such a KeyboardInterrupt: by SIGINT
// itself, which shells report as status 130. A Ctrl-C while the run ends so,
// or before Python code that took the one before went back to the host's
// event loop, ends the process at once.
#pragma once

#include <csignal>

class QApplication;

namespace vnhost {

// The status of a run that an interrupt ended, as shells report it.
constexpr int interruptedStatus = 128 + SIGINT;

// Takes SIGINT over (unless it is ignored, as a background job's is): sets
// Python's handler to signal.default_int_handler and wakes the event loop on
// each Ctrl-C. Needs the interpreter lock and the QApplication.
void catchInterrupts();

// Runs the application's event loop as the host's own (a loop above it was
// started by Python code or for it). Returns exec()'s status.
int runHostLoop(QApplication& app);

// Ends the run because of an interrupt: logs it and ends every event loop;
// the program then ends by SIGINT. Once only; GUI thread.
void endByInterrupt();

// Whether an interrupt ends the run.
bool endingByInterrupt();

// When the pending error is a KeyboardInterrupt (Python code the host runs
// itself took the Ctrl-C, or nobody caught it), clears it and ends the run by
// interrupt; true then. Needs the interpreter lock.
bool takeKeyboardInterrupt();

// Before the exit handlers: a Ctrl-C that came after the event loop ended
// and that no Python code took yet ends the run as above. Needs the
// interpreter lock.
void takePendingInterrupt();

// After the exit handlers: from here on Ctrl-C ends the process at once (no
// Python code of the script's is meant to run any more).
void stopCatchingInterrupts();

// When an interrupt ended the run, ends the process by SIGINT, as python3
// does (interruptedStatus if SIGINT is blocked); otherwise returns `status`.
int exitStatus(int status);

} // namespace vnhost
