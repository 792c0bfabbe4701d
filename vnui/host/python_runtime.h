// The host program's embedded Python: starting the interpreter, running the
// script, turning exceptions into tracebacks and exit statuses,
// and telling whether a script left work running in the event loop.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <string>
#include <vector>

namespace vnhost {

// Starts the interpreter with the vnhost module built in, sys.argv = argv
// (the script first, or "vnhost"), the script's directory first on sys.path
// and `modulePaths` last. A non-empty `executable` becomes sys.executable,
// from which Python finds its prefix and a virtual environment's packages.
// False after printing why.
bool startPython(const std::vector<std::string>& argv, const std::string& script, const QStringList& modulePaths,
                 const QString& executable);

// Runs the script as __main__ and logs how it went (to the host's log, while
// it exists). Returns the exit status it asks for: 0 on success, 1 after an
// exception (printed with its traceback and logged as an error), SystemExit's
// code after sys.exit() (a message instead of a number is printed and logged,
// and gives 1, as python3 does), which also asks the host to quit;
// interruptedStatus after a KeyboardInterrupt (printed with its traceback),
// which ends the run by interrupt.
int runScript(const std::string& script);

// Makes Python's report of an exception nobody caught (an override's, a
// slot's or a timer callback's, which go to sys.excepthook, and a Python
// thread's) also an error entry in the host's log, besides the traceback on
// stderr. False with the error pending when it cannot be set up.
bool logUncaughtExceptions();

// How many exceptions nobody caught were reported so far. Needs the
// interpreter lock.
long uncaughtExceptionsReported();

// Text of the pending exception with its traceback; clears it.
std::string takeTraceback();

// Whether a script left something running that may still call quit(): a
// Python thread besides the main one, or a Qt object with a Python object
// that has a timer registered or is a running QThread. Takes the
// interpreter lock itself.
bool scriptWorkRunning();

} // namespace vnhost
