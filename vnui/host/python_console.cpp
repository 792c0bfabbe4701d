#define PY_SSIZE_T_CLEAN // "s#" gives a Py_ssize_t length
#include "python_console.h"

#include "host_state.h"
#include "host_window.h"
#include "vnhost_module.h"

#include <VnMessageUI.h>

#include <QtCore/QRegularExpression>

namespace vnhost {

namespace {

// Runs a line with code.InteractiveInterpreter in a namespace kept across
// lines, joined to the lines before it while they make an incomplete
// statement (as Python's interactive console does); returns (captured
// output, failed, needs_more, interrupted). The namespace starts with the
// modules a user of the host types first.
const char* consoleRunner = R"PY(
import code, contextlib, io, sys, traceback
import VnMessageUI, vnhost

class _Interpreter(code.InteractiveInterpreter):
    failed = False
    interrupted = False
    # Into the captured output only: the host's sys.excepthook would log the
    # exception a second time.
    def showtraceback(self):
        self.failed = True
        self.interrupted = sys.exc_info()[0] is KeyboardInterrupt
        with _default_excepthook():
            super().showtraceback()
    def showsyntaxerror(self, filename=None, **kwargs):
        self.failed = True
        with _default_excepthook():
            super().showsyntaxerror(filename)

@contextlib.contextmanager
def _default_excepthook():
    hook, sys.excepthook = sys.excepthook, sys.__excepthook__
    try:
        yield
    finally:
        sys.excepthook = hook

_namespace = {"__name__": "__console__", "__builtins__": __builtins__,
              "VnMessageUI": VnMessageUI, "vnhost": vnhost}
_lines = []  # the statement being entered, as code.InteractiveConsole keeps it

def run(line):
    try:
        _lines.append(line)
        interp = _Interpreter(_namespace)
        out = io.StringIO()
        more = False
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
            try:
                more = interp.runsource("\n".join(_lines), "<console>", "single")
            except SystemExit:
                print("SystemExit is ignored in the console")
            except ValueError as error:  # source the compiler refuses (a NUL character)
                interp.failed = True
                print("".join(traceback.format_exception_only(error)), end="")
        if not more:
            _lines.clear()
        return out.getvalue(), interp.failed, bool(more), interp.interrupted
    except KeyboardInterrupt:  # Ctrl-C between the code's lines
        return _interrupted()

def _interrupted():
    # As Python's console: the statement being entered is dropped.
    _lines.clear()
    return "KeyboardInterrupt\n", True, False, True
)PY";

// What one console line gave: its output, whether it failed, whether it
// left the statement incomplete (the console then waits for more lines; an
// empty line ends a block), and whether Ctrl-C stopped it.
struct ConsoleOutput
{
    QString text;
    bool failed = false;
    bool incomplete = false;
    bool interrupted = false;
};

PyObject* consoleFunction(const char* name)
{
    static PyObject* run = nullptr;
    if (!run)
        run = definedBy(consoleRunner, "run");
    PyObject* function = run ? PyDict_GetItemString(PyFunction_GetGlobals(run), name) : nullptr; // borrowed
    if (run && !function)
        PyErr_Format(PyExc_RuntimeError, "the console has no %s()", name);
    return function;
}

// Runs one line in the console's namespace, with the interpreter lock held.
// False (the error printed) when the console itself failed.
bool runConsoleLine(const QString& line, ConsoleOutput* out)
{
    PyObject* run = consoleFunction("run");
    const QByteArray utf8 = line.toUtf8();
    Shiboken::AutoDecRef result(run ? PyObject_CallFunction(run, "s#", utf8.constData(), Py_ssize_t(utf8.size()))
                                    : nullptr);
    if (result.isNull() && PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
        // Ctrl-C as the call began, before the runner's own handler.
        PyErr_Clear();
        PyObject* interrupted = consoleFunction("_interrupted");
        result.reset(interrupted ? PyObject_CallFunction(interrupted, nullptr) : nullptr);
    }
    // The output as it is, NUL characters too.
    const char* text = nullptr;
    Py_ssize_t size = 0;
    const bool ok = !result.isNull() && PyTuple_Check(result) && PyTuple_GET_SIZE(result.object()) == 4
        && (text = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(result.object(), 0), &size)) != nullptr;
    if (!ok) {
        PyErr_Print();
        return false;
    }
    out->text = QString::fromUtf8(text, int(size));
    out->failed = PyObject_IsTrue(PyTuple_GET_ITEM(result.object(), 1)) == 1;
    out->incomplete = PyObject_IsTrue(PyTuple_GET_ITEM(result.object(), 2)) == 1;
    out->interrupted = PyObject_IsTrue(PyTuple_GET_ITEM(result.object(), 3)) == 1;
    return true;
}

bool continuesStatement = false; // the last line left a statement incomplete

} // namespace

void enterConsoleLine(const QString& text)
{
    HostState& host = HostState::instance();
    // A paste may hold several lines: each runs as if typed and entered in
    // turn, as code.InteractiveConsole takes them.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\r\n]"));
    Shiboken::GilState gil;
    for (const QString& line : text.split(lineBreak)) {
        // Echoed with the prompt it was typed at: ">>>", or "..." inside a
        // statement; an empty line (which ends a block) shows nothing.
        if (!line.isEmpty())
            host.log(vnutil::VnMessage::Info, "console",
                     ((continuesStatement ? "... " : ">>> ") + line).toStdString());
        ConsoleOutput output;
        if (!runConsoleLine(line, &output))
            return;
        continuesStatement = output.incomplete;
        if (host.hasWindow())
            host.window()->setConsolePrompt(output.incomplete ? QStringLiteral("...") : QStringLiteral(">>>"));
        QString captured = output.text;
        if (captured.endsWith(QLatin1Char('\n')))
            captured.chop(1);
        if (!captured.isEmpty())
            host.log(output.failed ? vnutil::VnMessage::Error : vnutil::VnMessage::Info, "console",
                     captured.toStdString());
        if (output.interrupted)
            return; // the rest of a paste is dropped, as a terminal drops typed-ahead input on Ctrl-C
    }
}

} // namespace vnhost
