#include "host_state.h"

#include "host_window.h"

#include <VnMessageUI.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>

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
    if (!m_windowMade) {
        m_windowMade = true;
        m_window = new HostWindow;
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
        QObject::connect(m_window->messages(), &QObject::destroyed, [this] { m_messagesDeleted = true; });
        QObject::connect(m_window, &HostWindow::consoleLine,
                         [this](const QString& line) { runConsoleLine(line); });
    }
    return m_window.data();
}

VnMessageUI* HostState::messages() const
{
    return m_window ? m_window->messages() : nullptr;
}

void HostState::log(unsigned int level, const char* source, const std::string& text)
{
    // Only the application's thread may ask whether the log still exists (it
    // is deleted there): other threads hand the entry over to it.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app, [this, level, where = std::string(source), text] { log(level, where.c_str(), text); },
            Qt::QueuedConnection);
        return;
    }
    HostWindow* host = window();
    if (VnMessageUI* target = host ? host->messages() : nullptr)
        target->log(level, source, 0, text);
}

void HostState::requestQuit(int status)
{
    m_quitRequested = true;
    m_quitStatus = status;
    QCoreApplication::exit(status); // ends a running event loop; harmless otherwise
}

void HostState::runConsoleLine(const QString& line)
{
    // Echoed with the prompt it was typed at: ">>>", or "..." inside a statement.
    log(vnutil::VnMessage::Info, "console", ((m_consoleContinues ? "... " : ">>> ") + line).toStdString());

    Shiboken::GilState gil;
    vnhost::ConsoleOutput output;
    if (!vnhost::runConsoleLine(line, &output))
        return;
    m_consoleContinues = output.incomplete;
    if (m_window)
        m_window->setConsolePrompt(output.incomplete ? QStringLiteral("...") : QStringLiteral(">>>"));
    QString captured = output.text;
    if (captured.endsWith(QLatin1Char('\n')))
        captured.chop(1);
    if (!captured.isEmpty())
        log(output.failed ? vnutil::VnMessage::Error : vnutil::VnMessage::Info, "console", captured.toStdString());
}
