// Checks on the paths the settings file is reached by: that a file is a
// regular one before it is read, where a link leads, and that the config
// directory can be named.
#pragma once

#include <QtCore/QFile>
#include <QtCore/QString>

namespace settingsfile {

// Whether `file` exists and is no regular file (a FIFO, a device, a
// directory, or a link to one).
bool isNonRegular(const QString& file);

// Opens `file` for reading if it is a regular file (or a link to one):
// opening a FIFO would wait for a writer for ever, and a device or a
// directory holds no settings. The check is made on the opened file, so
// nothing can be swapped in between. False with `error` set otherwise;
// `missing` tells a file that does not exist.
bool openRegular(QFile* input, const QString& file, QString* error, bool* missing);

// The file that `file` names once its links are followed (itself when it is
// none), whether or not it exists: where the settings are read, written and
// locked, so that processes reaching one file by different paths share its lock.
QString linkTarget(const QString& file);

// Why the settings file cannot be named, or empty. Qt takes the config
// directory from $XDG_CONFIG_HOME (else $HOME/.config) decoded as text: bytes
// that are no text in the locale's encoding would name another directory.
QString unnameable();

} // namespace settingsfile
