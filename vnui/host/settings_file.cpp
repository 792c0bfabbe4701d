#include "settings_file.h"

#include "save_keeping_owner.h"
#include "settings_codec.h"
#include "settings_file_checks.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QLockFile>
#include <QtCore/QSaveFile>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>

#include <optional>

namespace {

// How long a write waits for another process's write to finish.
constexpr int lockWaitMs = 10000;

// Where the host kept its settings before, as INI text: read once, as that
// file gave them, while no settings file exists yet.
QString formerIniPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/vnui/vnhost.ini");
}

enum class Loaded
{
    Settings, // read (or none yet)
    Broken,   // the file holds what no run wrote
    Failed,   // the file cannot be read
};

Loaded load(const QString& file, QMap<QString, QVariant>* out, QString* error)
{
    out->clear();
    QFile input;
    bool missing = false;
    QString reason;
    if (!settingsfile::openRegular(&input, file, &reason, &missing)) {
        if (!missing) {
            *error = QStringLiteral("cannot read %1: %2").arg(file, reason);
            return Loaded::Failed;
        }
        const QString former = formerIniPath();
        if (settingsfile::isNonRegular(former)) {
            *error = QStringLiteral("cannot read %1: not a regular file").arg(former);
            return Loaded::Failed;
        }
        if (QFileInfo::exists(former)) {
            const QSettings settings(former, QSettings::IniFormat);
            for (const QString& key : settings.allKeys())
                out->insert(key, settings.value(key));
        }
        return Loaded::Settings;
    }
    const QByteArray text = input.readAll();
    if (input.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1: %2").arg(file, input.errorString());
        return Loaded::Failed;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("cannot read %1: %2")
                     .arg(file, parse.error != QJsonParseError::NoError ? parse.errorString()
                                                                         : QStringLiteral("not a JSON object"));
        return Loaded::Broken;
    }
    QString badKey;
    if (!settingscodec::decodeAll(text, document.object(), out, &badKey)) {
        *error = QStringLiteral("cannot read %1: the value of '%2' is not a stored setting").arg(file, badKey);
        out->clear();
        return Loaded::Broken;
    }
    return Loaded::Settings;
}

// The settings as the file would hold them; a value that cannot be stored
// is left out.
QJsonObject encodeAll(const QMap<QString, QVariant>& values)
{
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QJsonValue json;
        if (settingscodec::encode(it.value(), &json))
            object.insert(it.key(), json);
    }
    return object;
}

// Why a lock file could not be taken, for the error that names it.
QString lockFailure(const QLockFile& lock, const QString& lockPath)
{
    switch (lock.error()) {
    case QLockFile::LockFailedError:
        return QStringLiteral("another process holds its lock %1").arg(lockPath);
    case QLockFile::PermissionError:
        return QStringLiteral("cannot create its lock file %1: permission denied").arg(lockPath);
    default:
        return QStringLiteral("cannot create its lock file %1").arg(lockPath);
    }
}

} // namespace

QString SettingsFile::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/vnui/vnhost.json");
}

bool SettingsFile::read(QMap<QString, QVariant>* out, QString* error)
{
    const std::lock_guard<std::mutex> serialised(m_mutex);
    const QString file = path();
    const QString why = settingsfile::unnameable();
    if (!why.isEmpty()) {
        *error = QStringLiteral("cannot read %1: %2").arg(file, why);
        return false;
    }
    if (load(file, out, error) != Loaded::Settings)
        return false;
    m_knownFile = settingsfile::linkTarget(file);
    m_known = encodeAll(*out);
    return true;
}

SettingsFile::Written SettingsFile::write(const QMap<QString, QVariant>& values, QString* badKey, QString* error)
{
    QJsonObject wanted;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QJsonValue json;
        if (it.key().isEmpty()) {
            *error = QStringLiteral("a setting's key must not be empty");
        } else if (!settingscodec::encode(it.value(), &json)) {
            *error = QStringLiteral("not a value settings hold");
        } else if (1 + settingscodec::depth(json) > settingscodec::readableDepth) {
            *error = QStringLiteral("nested too deeply for the settings file to be read back (%1 levels at most, "
                                    "a dict takes two, a list one, a float, bytes or an int beyond 2^53 one)")
                         .arg(settingscodec::readableDepth - 1);
        } else {
            wanted.insert(it.key(), json);
            continue;
        }
        *badKey = it.key();
        return Written::Refused;
    }

    const std::lock_guard<std::mutex> serialised(m_mutex);
    const QString file = path();
    const QString why = settingsfile::unnameable();
    if (!why.isEmpty()) {
        *error = QStringLiteral("cannot write %1: %2").arg(file, why);
        return Written::Failed;
    }
    const QString directory = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(directory)) {
        *error = QStringLiteral("cannot write %1: cannot create the directory %2").arg(file, directory);
        return Written::Failed;
    }
    // The lock is taken on the file the path leads to; a link changed before
    // the lock was held is followed anew, and the file read, merged into and
    // replaced is the one locked, wherever the link leads meanwhile.
    QString target = settingsfile::linkTarget(file);
    std::optional<QLockFile> lock;
    for (int attempt = 0;; ++attempt) {
        const QString lockPath = target + QStringLiteral(".lock");
        if (settingsfile::isNonRegular(lockPath)) {
            *error = QStringLiteral("cannot write %1: its lock file %2 is not a regular file").arg(file, lockPath);
            return Written::Failed;
        }
        lock.emplace(lockPath);
        if (!lock->tryLock(lockWaitMs)) {
            *error = QStringLiteral("cannot write %1: %2").arg(file, lockFailure(*lock, lockPath));
            return Written::Failed;
        }
        const QString now = settingsfile::linkTarget(file);
        if (now == target)
            break;
        lock.reset();
        if (attempt == 8) {
            *error = QStringLiteral("cannot write %1: its link keeps changing").arg(file);
            return Written::Failed;
        }
        target = now;
    }

    // The file as it is now, with this process's changes applied; a file
    // that holds no settings is replaced by what this process wants.
    QMap<QString, QVariant> current;
    QJsonObject stored;
    switch (load(target, &current, error)) {
    case Loaded::Failed: {
        const QString own = QStringLiteral("cannot read %1: ").arg(target);
        *error = QStringLiteral("cannot write %1: %2").arg(file, error->startsWith(own) ? error->mid(own.size()) : *error);
        return Written::Failed;
    }
    case Loaded::Broken:
        stored = wanted;
        break;
    case Loaded::Settings: {
        stored = encodeAll(current);
        // Settings last seen in another file (the path now leads elsewhere)
        // say nothing of what this process changed in this one.
        const QJsonObject known = m_knownFile == target ? m_known : QJsonObject();
        for (auto it = wanted.begin(); it != wanted.end(); ++it) {
            if (known.value(it.key()) != it.value())
                stored.insert(it.key(), it.value());
        }
        for (auto it = known.begin(); it != known.end(); ++it) {
            if (!wanted.contains(it.key()))
                stored.remove(it.key());
        }
        break;
    }
    }

    QSaveFile output(target);
    const QByteArray text = QJsonDocument(stored).toJson(QJsonDocument::Indented);
    QString reason;
    const bool ok = output.open(QIODevice::WriteOnly) && keepsOwner(&output, &reason)
        && output.write(text) == text.size() && output.commit();
    if (!ok) {
        *error = QStringLiteral("cannot write %1: %2").arg(file, reason.isEmpty() ? output.errorString() : reason);
        output.cancelWriting();
        return Written::Failed;
    }
    m_knownFile = target;
    m_known = stored;
    return Written::Yes;
}
