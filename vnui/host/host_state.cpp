#include "host_state.h"

#include "host_window.h"

#include <VnMessageUI.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>
#include <QtCore/QStringList>

#include "python_runtime.h"

#include <sbkpython.h>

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

void HostState::runConsoleLine(const QString& line)
{
    VnMessageUI* log = window()->messages();
    log->log(vnutil::VnMessage::Info, "console", 0, (">>> " + line).toStdString());

    Shiboken::GilState gil;
    vnhost::ConsoleOutput output;
    if (!vnhost::runConsoleLine(line, &output))
        return;
    QString captured = output.text;
    if (captured.endsWith(QLatin1Char('\n')))
        captured.chop(1);
    if (output.incomplete)
        captured = QStringLiteral("incomplete input: the console runs single lines");
    if (!captured.isEmpty())
        log->log(output.failed || output.incomplete ? vnutil::VnMessage::Error : vnutil::VnMessage::Info, "console",
                 0, captured.toStdString());
}
