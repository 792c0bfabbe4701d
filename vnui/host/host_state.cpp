#include "host_state.h"

#include "host_window.h"
#include "thread_log.h"

#include <VnMessageUI.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>

#include <utility>

HostState& HostState::instance()
{
    static HostState state;
    return state;
}

HostWindow* HostState::window()
{
    if (!m_windowMade) {
        m_windowMade = true;
        m_window = new HostWindow;
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
        m_sink = m_window->messages()->sink();
        QObject::connect(m_window, &HostWindow::consoleLine,
                         [this](const QString& line) {
                             if (m_consoleHandler)
                                 m_consoleHandler(line);
                         });
    }
    return m_window.data();
}

VnMessageUI* HostState::messages() const
{
    return m_window ? m_window->messages() : nullptr;
}

bool HostState::messagesDeleted() const
{
    return m_sink && !m_sink->alive();
}

const std::shared_ptr<VnLogSink>& HostState::messagesSink() const
{
    return m_sink;
}

void HostState::log(unsigned int level, const char* source, const std::string& text)
{
    // The sink takes entries from any thread, and drops them once the log is
    // gone; before the window exists the application's thread makes it.
    QCoreApplication* app = QCoreApplication::instance();
    const bool appThread = app && QThread::currentThread() == app->thread();
    if (!m_sink && appThread)
        window();
    if (!m_sink)
        return;
    if (appThread)
        m_sink->log(level, source, 0, text);
    else if (threadlog::add(m_sink, level, source, text))
        threadlog::handOver();
}

QList<QVariant> HostState::values() const
{
    std::lock_guard<std::mutex> lock(m_valuesLock);
    return m_values; // shares the list; a later setValues() replaces it, never changes it in place
}

void HostState::setValues(const QList<QVariant>& values)
{
    QList<QVariant> old;
    {
        std::lock_guard<std::mutex> lock(m_valuesLock);
        old = std::exchange(m_values, values);
    }
    // The old list (Python objects, perhaps) is released here, outside the lock.
}

void HostState::requestQuit(int status)
{
    m_quitRequested = true;
    m_quitStatus = status;
    QCoreApplication::exit(status); // ends a running event loop; harmless otherwise
}
