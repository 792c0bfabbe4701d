// The host application's state that scripts reach through vnhost: the main
// window, persisted settings, a scratch list of values, and quit requests.
// It knows nothing of Python: the console's lines go to a handler.
#pragma once

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <QtCore/QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "settings_file.h"

class HostWindow;
class VnLogSink;
class VnMessageUI;

class HostState
{
public:
    static HostState& instance();

    // Created on first use (a QApplication must exist); null once it was
    // deleted: the host makes no second window.
    HostWindow* window();
    bool hasWindow() const { return !m_window.isNull(); }
    // The window's log; null when the window or the log was deleted.
    VnMessageUI* messages() const;
    // Whether the log was made and deleted since. Safe on any thread.
    bool messagesDeleted() const;
    // The log's thread-safe sink (null before the window is made); it
    // outlives the log, dropping entries once the log is gone.
    const std::shared_ptr<VnLogSink>& messagesSink() const;

    // Logs to the host's log from any thread, dropped when the log is gone;
    // another thread's entries go through its batch (thread_log.h).
    void log(unsigned int level, const char* source, const std::string& text);

    // Settings persisted in a file under the user's config dir.
    SettingsFile& settings() { return m_settings; }

    // The scratch list of values, copied and replaced under a lock, so that
    // any thread may do either.
    QList<QVariant> values() const;
    void setValues(const QList<QVariant>& values);

    // Set once the host has begun to end: threads' entries are dropped then.
    void beginShutdown() { m_shuttingDown = true; }
    bool shuttingDown() const { return m_shuttingDown.load(); }

    // Quit requested by a script: the program exits with this status.
    void requestQuit(int status);
    bool quitRequested() const { return m_quitRequested; }
    int quitStatus() const { return m_quitStatus; }

    // What runs the lines typed into the window's console (set by whoever
    // brings the interpreter; lines are ignored until then). GUI thread only.
    void setConsoleHandler(std::function<void(const QString&)> handler) { m_consoleHandler = std::move(handler); }

private:
    HostState() = default;

    QPointer<HostWindow> m_window;
    bool m_windowMade = false;
    std::shared_ptr<VnLogSink> m_sink; // set once, on the application's thread, before any script runs
    std::atomic<bool> m_shuttingDown{false};
    SettingsFile m_settings;
    mutable std::mutex m_valuesLock;
    QList<QVariant> m_values;
    std::function<void(const QString&)> m_consoleHandler;
    std::atomic<bool> m_quitRequested{false};
    std::atomic<int> m_quitStatus{0};
};
