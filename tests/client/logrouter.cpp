/*
 * Keeps one target widget for log text and, apart from it, a list of adopted widgets that it
 * deletes itself. Setting a target takes no ownership; adopting a widget does, until
 * deleteAdopted() or the router's destructor runs. routeAll() passes each entry through route(),
 * so without a target nothing is sent and the count stays 0. RoutedLog's constructor and
 * destructor keep the one counter that liveCount() reads.
 */
#include "logrouter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>

#include <atomic>

namespace {
std::atomic<int> routedLogs{0};
}

RoutedLog::RoutedLog(QWidget* parent) : VnMessageUI(parent)
{
    ++routedLogs;
}

RoutedLog::~RoutedLog()
{
    --routedLogs;
}

QString RoutedLog::route() const
{
    return m_route;
}

void RoutedLog::setRoute(const QString& route)
{
    m_route = route;
}

int RoutedLog::liveCount()
{
    return routedLogs;
}

LogRouter::LogRouter(QObject* parent) : QObject(parent) {}

LogRouter::~LogRouter()
{
    deleteAdopted();
}

VnMessageUI* LogRouter::target() const
{
    return m_target;
}

void LogRouter::setTarget(VnMessageUI* target)
{
    m_target = target;
}

VnMessageUI* LogRouter::makeLog() const
{
    return new VnMessageUI();
}

VnMessageUI* LogRouter::makeChildLog(QWidget* parent) const
{
    return new VnMessageUI(parent);
}

VnMessageUI* LogRouter::makeRoutedLog(const QString& route, QWidget* parent) const
{
    auto* log = new RoutedLog(parent);
    log->setRoute(route);
    return log;
}

void LogRouter::adopt(VnMessageUI* log)
{
    // Null is dropped here, so adoptedCount() counts only real widgets.
    if (log)
        m_adopted.append(log);
}

int LogRouter::adoptedCount() const
{
    return m_adopted.size();
}

void LogRouter::deleteAdopted()
{
    qDeleteAll(m_adopted);
    // Without the clear, the destructor's own call would delete the same widgets a second time.
    m_adopted.clear();
}

bool LogRouter::route(int level, const QString& text)
{
    if (!m_target)
        return false;
    m_target->log(unsigned(level), "router", 0, text.toStdString());
    return true;
}

int LogRouter::routeAll(const QList<QString>& entries)
{
    int sent = 0;
    for (const QString& entry : entries)
        sent += route(vnutil::VnMessage::Info, entry) ? 1 : 0;
    return sent;
}

QList<QString> LogRouter::describeSettings(const QMap<QString, QVariant>& settings) const
{
    QList<QString> lines;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        lines.append(it.key() + QLatin1Char('=') + it.value().toString());
    return lines;
}

QList<QString> LogRouter::history() const
{
    return m_target ? m_target->history() : QList<QString>();
}

QSize LogRouter::hintOf(VnMessageUI* log) const
{
    return log ? log->sizeHint() : QSize();
}

bool LogRouter::sendPolish(VnMessageUI* log) const
{
    QEvent polish(QEvent::Polish);
    // A null log gives false before anything is sent. sendEvent() is synchronous, so the event can
    // live on the stack.
    return log && QCoreApplication::sendEvent(log, &polish);
}

QString LogRouter::describe(VnMessageUI* log) const
{
    return log ? log->metaObject()->className() : QStringLiteral("none");
}

QString LogRouter::describeVia(VnMessageUI* log) const
{
    // The call is virtual, so a subclass's describe() answers here.
    return describe(log);
}

void LogRouter::announce(VnMessageUI* log, const QString& text)
{
    emit routed(log, text);
}
