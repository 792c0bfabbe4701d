// The host's settings file: a readable JSON text file whose values come back
// with the types they were stored with, run after run, shared by every host
// process of the user.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <mutex>

// Safe on any thread: reads and writes of one process are serialised.
class SettingsFile
{
public:
    // $XDG_CONFIG_HOME/vnui/vnhost.json (~/.config/vnui/vnhost.json when
    // XDG_CONFIG_HOME is not set), looked up anew on every call.
    static QString path();

    // The stored settings; none when the file does not exist yet. False with
    // `error` set when it cannot be read, is no regular file (a FIFO, a
    // device, a directory, or a link to one) or holds what no run wrote.
    bool read(QMap<QString, QVariant>* out, QString* error);

    enum class Written
    {
        Yes,
        Refused, // a key or value cannot be stored: the file is left as it was
        Failed,  // the file cannot be written: it is left as it was
    };

    // Stores the settings. Under a lock that serialises the writers of all
    // processes, the file as it is then takes the keys that `values` added,
    // changed or removed relative to the settings this process last read or
    // wrote; keys it left as they were keep what other processes stored
    // meanwhile. The file is replaced atomically. Refused, with `badKey` naming
    // the setting and `error` saying why, when a key is empty or a value
    // cannot be stored and read back (a type settings_codec has no row for,
    // or nested deeper than the file can be read); Failed, with `error`
    // saying why, when the file cannot be written.
    Written write(const QMap<QString, QVariant>& values, QString* badKey, QString* error);

private:
    std::mutex m_mutex;
    // The settings this process last read or wrote, encoded, and their file.
    QString m_knownFile;
    QJsonObject m_known;
};
