#include "host_state.h"

#include "host_window.h"

#include <VnMessageUI.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>
#include <QtCore/QStringList>

#include <sbkpython.h>

#include <autodecref.h>
#include <gilstate.h>

HostState& HostState::instance()
{
    static HostState state;
    return state;
}

HostWindow* HostState::window()
{
    if (!m_window) {
        m_window = new HostWindow;
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
        QObject::connect(m_window, &QObject::destroyed, [this] { m_window = nullptr; });
        QObject::connect(m_window, &HostWindow::consoleLine,
                         [this](const QString& line) { runConsoleLine(line); });
    }
    return m_window;
}

QSettings& HostState::store()
{
    if (!m_store)
        m_store.reset(new QSettings(QSettings::IniFormat, QSettings::UserScope,
                                    QStringLiteral("vnui"), QStringLiteral("vnhost")));
    return *m_store;
}

QMap<QString, QVariant> HostState::settings()
{
    QSettings& s = store();
    s.sync();
    QMap<QString, QVariant> out;
    for (const QString& key : s.allKeys())
        out.insert(key, s.value(key));
    return out;
}

namespace {

// Values an INI file keeps as they are: strings, numbers, booleans, bytes,
// and lists/maps of those.
bool storable(const QVariant& value)
{
    switch (int(value.type())) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant& v : value.toList())
            if (!storable(v))
                return false;
        return true;
    case QMetaType::QVariantMap:
        for (const QVariant& v : value.toMap())
            if (!storable(v))
                return false;
        return true;
    default:
        return false;
    }
}

} // namespace

bool HostState::setSettings(const QMap<QString, QVariant>& values, QString* bad)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key().isEmpty() || !storable(it.value())) {
            *bad = it.key();
            return false;
        }
    }
    QSettings& s = store();
    s.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        s.setValue(it.key(), it.value());
    s.sync();
    return true;
}

void HostState::requestQuit(int status)
{
    m_quitRequested = true;
    m_quitStatus = status;
    QCoreApplication::exit(status); // ends a running event loop; harmless otherwise
}

namespace {

// Runs a line with code.InteractiveInterpreter in a namespace kept across
// lines; returns (captured output, failed, needs_more).
const char* consoleRunner = R"PY(
import code, contextlib, io, sys

class _Interpreter(code.InteractiveInterpreter):
    failed = False
    def showtraceback(self):
        self.failed = True
        super().showtraceback()
    def showsyntaxerror(self, filename=None, **kwargs):
        self.failed = True
        super().showsyntaxerror(filename)

_namespace = {"__name__": "__console__", "__builtins__": __builtins__}

def run(line):
    interp = _Interpreter(_namespace)
    out = io.StringIO()
    more = False
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
        try:
            more = interp.runsource(line, "<console>", "single")
        except SystemExit:
            print("SystemExit is ignored in the console")
    return out.getvalue(), interp.failed, bool(more)
)PY";

PyObject* consoleFunction()
{
    static PyObject* function = nullptr;
    if (!function) {
        Shiboken::AutoDecRef globals(PyDict_New());
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        Shiboken::AutoDecRef done(PyRun_String(consoleRunner, Py_file_input, globals, globals));
        if (done.isNull())
            return nullptr;
        function = PyDict_GetItemString(globals, "run");
        Py_XINCREF(function);
    }
    return function;
}

} // namespace

void HostState::runConsoleLine(const QString& line)
{
    VnMessageUI* log = window()->messages();
    log->log(vnutil::VnMessage::Info, "console", 0, (">>> " + line).toStdString());

    Shiboken::GilState gil;
    PyObject* function = consoleFunction();
    Shiboken::AutoDecRef result(function ? PyObject_CallFunction(function, "s", line.toUtf8().constData())
                                         : nullptr);
    const char* output = nullptr;
    int failed = 0, more = 0;
    if (result.isNull() || !PyArg_ParseTuple(result, "spp", &output, &failed, &more)) {
        PyErr_Print();
        return;
    }
    QString captured = QString::fromUtf8(output);
    if (captured.endsWith(QLatin1Char('\n')))
        captured.chop(1);
    if (more)
        captured = QStringLiteral("incomplete input: the console runs single lines");
    if (!captured.isEmpty())
        log->log(failed || more ? vnutil::VnMessage::Error : vnutil::VnMessage::Info, "console", 0,
                 captured.toStdString());
}
