// The host's settings file: a readable JSON text file whose values come back
// with the types they were stored with, run after run.
#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>

class SettingsFile
{
public:
    // $XDG_CONFIG_HOME/vnui/vnhost.json (~/.config/vnui/vnhost.json when
    // XDG_CONFIG_HOME is not set), looked up anew on every call.
    static QString path();

    // Whether a value can be stored: invalid (None), bool, integers, double,
    // string, bytes, and lists and string-keyed maps of those.
    static bool storable(const QVariant& value);

    // The stored settings; none when the file does not exist yet. False with
    // `error` set when it cannot be read or holds what no run wrote.
    bool read(QMap<QString, QVariant>* out, QString* error) const;

    // Replaces the stored settings, atomically. False, the file unchanged,
    // when a key is empty or a value cannot be stored (`badKey` names it) or
    // when the file cannot be written (`error` says why).
    bool write(const QMap<QString, QVariant>& values, QString* badKey, QString* error) const;
};
