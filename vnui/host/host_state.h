// The host application's state that scripts reach through vnhost: the main
// window, persisted settings, a scratch list of values, and quit requests.
#pragma once

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <QtCore/QPointer>

#include <atomic>
#include <string>

#include "settings_file.h"

class HostWindow;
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
    bool messagesDeleted() const { return m_messagesDeleted.load(); }

    // Logs to the host's log from any thread: the entry is added on the
    // application's thread, and dropped when the log is gone by then.
    void log(unsigned int level, const char* source, const std::string& text);

    // Settings persisted in a file under the user's config dir.
    SettingsFile& settings() { return m_settings; }

    QList<QVariant>& values() { return m_values; }

    // Quit requested by a script: the program exits with this status.
    void requestQuit(int status);
    bool quitRequested() const { return m_quitRequested; }
    int quitStatus() const { return m_quitStatus; }

    // Runs one console line in the embedded interpreter, continuing the
    // statement of the lines before it while that is incomplete; its output
    // and exceptions go to the log. Takes the interpreter lock itself.
    void runConsoleLine(const QString& line);

private:
    HostState() = default;

    QPointer<HostWindow> m_window;
    bool m_windowMade = false;
    std::atomic<bool> m_messagesDeleted{false};
    SettingsFile m_settings;
    QList<QVariant> m_values;
    bool m_consoleContinues = false;
    bool m_quitRequested = false;
    int m_quitStatus = 0;
};
