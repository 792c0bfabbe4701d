// The host application's state that scripts reach through vnhost: the main
// window, persisted settings, a scratch list of values, and quit requests.
#pragma once

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <memory>

class HostWindow;
class QSettings;

class HostState
{
public:
    static HostState& instance();

    // Created on first use (a QApplication must exist).
    HostWindow* window();
    bool hasWindow() const { return m_window != nullptr; }

    // Settings persisted in an INI file under the application's config dir.
    QMap<QString, QVariant> settings();
    // Replaces all settings. False (nothing changed) when a value cannot be
    // stored; `bad` then names the key.
    bool setSettings(const QMap<QString, QVariant>& values, QString* bad);

    QList<QVariant>& values() { return m_values; }

    // Quit requested by a script: the program exits with this status.
    void requestQuit(int status);
    bool quitRequested() const { return m_quitRequested; }
    int quitStatus() const { return m_quitStatus; }

    // Runs one console line in the embedded interpreter; its output and
    // exceptions go to the log. Takes the interpreter lock itself.
    void runConsoleLine(const QString& line);

private:
    HostState() = default;
    QSettings& store();

    HostWindow* m_window = nullptr;
    std::unique_ptr<QSettings> m_store;
    QList<QVariant> m_values;
    bool m_quitRequested = false;
    int m_quitStatus = 0;
};
