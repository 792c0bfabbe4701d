#define PY_SSIZE_T_CLEAN // "s#" gives a Py_ssize_t length
#include "python_console.h"

#include "host_state.h"
#include "host_window.h"
#include "vnhost_module.h"

#include <VnMessageUI.h>

namespace vnhost {

namespace {

// Runs a line with code.InteractiveInterpreter in a namespace kept across
// lines, joined to the lines before it while they make an incomplete
// statement (as Python's interactive console does); returns (captured
// output, failed, needs_more).
const char* consoleRunner = R"PY(
import code, contextlib, io, sys, traceback

class _Interpreter(code.InteractiveInterpreter):
    failed = False
    # Into the captured output only: the host's sys.excepthook would log the
    # exception a second time.
    def showtraceback(self):
        self.failed = True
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

_namespace = {"__name__": "__console__", "__builtins__": __builtins__}
_lines = []  # the statement being entered, as code.InteractiveConsole keeps it

def run(line):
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
    return out.getvalue(), interp.failed, bool(more)
)PY";

// What one console line gave: its output, whether it failed, and whether it
// left the statement incomplete (the console then waits for more lines; an
// empty line ends a block).
struct ConsoleOutput
{
    QString text;
    bool failed = false;
    bool incomplete = false;
};

PyObject* consoleFunction()
{
    static PyObject* function = nullptr;
    if (!function)
        function = definedBy(consoleRunner, "run");
    return function;
}

// Runs one line in the console's namespace, with the interpreter lock held.
// False (the error printed) when the console itself failed.
bool runConsoleLine(const QString& line, ConsoleOutput* out)
{
    PyObject* function = consoleFunction();
    const QByteArray utf8 = line.toUtf8();
    Shiboken::AutoDecRef result(
        function ? PyObject_CallFunction(function, "s#", utf8.constData(), Py_ssize_t(utf8.size())) : nullptr);
    // The output as it is, NUL characters too.
    const char* text = nullptr;
    Py_ssize_t size = 0;
    const bool ok = !result.isNull() && PyTuple_Check(result) && PyTuple_GET_SIZE(result.object()) == 3
        && (text = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(result.object(), 0), &size)) != nullptr;
    if (!ok) {
        PyErr_Print();
        return false;
    }
    out->text = QString::fromUtf8(text, int(size));
    out->failed = PyObject_IsTrue(PyTuple_GET_ITEM(result.object(), 1)) == 1;
    out->incomplete = PyObject_IsTrue(PyTuple_GET_ITEM(result.object(), 2)) == 1;
    return true;
}

bool continuesStatement = false; // the last line left a statement incomplete

} // namespace

void enterConsoleLine(const QString& line)
{
    HostState& host = HostState::instance();
    // Echoed with the prompt it was typed at: ">>>", or "..." inside a statement.
    host.log(vnutil::VnMessage::Info, "console", ((continuesStatement ? "... " : ">>> ") + line).toStdString());

    Shiboken::GilState gil;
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
        host.log(output.failed ? vnutil::VnMessage::Error : vnutil::VnMessage::Info, "console", captured.toStdString());
}

} // namespace vnhost
