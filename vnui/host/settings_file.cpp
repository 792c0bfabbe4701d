#include "settings_file.h"

#include "save_keeping_owner.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QLockFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The file holds one JSON object, a key for each setting. JSON keeps strings,
// booleans, null, integers and arrays as they are; the values it would blur
// are tagged with a one-key object: {"float": 0.5} (a whole float would read
// back as an integer; "inf", "-inf", "nan" and "-0.0" are strings there),
// {"bytes": "<base64>"}, {"dict": {...}} (so that no dict is taken for a tag),
// and {"int": "<digits>"} for integers beyond 2^53, which a JSON number
// (a double to most readers) would round.
namespace {

const QString floatTag = QStringLiteral("float");
const QString bytesTag = QStringLiteral("bytes");
const QString dictTag = QStringLiteral("dict");
const QString intTag = QStringLiteral("int");
// The largest magnitude up to which every integer is exact in a double.
constexpr qint64 exactInDouble = qint64(1) << 53;
// Qt's JSON reader refuses a document nested deeper than this (the settings
// object itself is the first level).
constexpr int readableDepth = 1024;
// How long a write waits for another process's write to finish.
constexpr int lockWaitMs = 10000;

QJsonObject tagged(const QString& tag, const QJsonValue& value)
{
    return QJsonObject{{tag, value}};
}

QJsonValue encodeFloat(double value)
{
    if (value == 0 && std::signbit(value))
        return QStringLiteral("-0.0"); // a JSON writer prints it as 0
    if (std::isfinite(value))
        return value;
    return std::isnan(value) ? QStringLiteral("nan") : value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
}

// The JSON for a setting's value, and in `depth` how many levels of arrays
// and objects it opens. False for a value that no setting holds.
bool encode(const QVariant& value, QJsonValue* out, int* depth)
{
    *depth = 0;
    switch (int(value.userType())) {
    case QMetaType::UnknownType:
        *out = QJsonValue::Null;
        return true;
    case QMetaType::Bool:
        *out = value.toBool();
        return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong: {
        const qint64 n = value.toLongLong();
        if (n >= -exactInDouble && n <= exactInDouble) {
            *out = n;
            return true;
        }
        *out = tagged(intTag, QString::number(n));
        *depth = 1;
        return true;
    }
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        if (n <= qulonglong(exactInDouble)) {
            *out = qint64(n);
            return true;
        }
        *out = tagged(intTag, QString::number(n));
        *depth = 1;
        return true;
    }
    case QMetaType::Double:
        *out = tagged(floatTag, encodeFloat(value.toDouble()));
        *depth = 1;
        return true;
    case QMetaType::QString:
        *out = value.toString();
        return true;
    case QMetaType::QByteArray:
        *out = tagged(bytesTag, QString::fromLatin1(value.toByteArray().toBase64()));
        *depth = 1;
        return true;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray array;
        int deepest = 0;
        for (const QVariant& item : value.toList()) {
            QJsonValue json;
            int itemDepth = 0;
            if (!encode(item, &json, &itemDepth))
                return false;
            deepest = std::max(deepest, itemDepth);
            array.append(json);
        }
        *out = array;
        *depth = 1 + deepest;
        return true;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        int deepest = 0;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            QJsonValue json;
            int itemDepth = 0;
            if (!encode(it.value(), &json, &itemDepth))
                return false;
            deepest = std::max(deepest, itemDepth);
            object.insert(it.key(), json);
        }
        *out = tagged(dictTag, object);
        *depth = 2 + deepest;
        return true;
    }
    default:
        if (value.userType() == qMetaTypeId<SettingsInteger>()) {
            *out = tagged(intTag, value.value<SettingsInteger>().digits);
            *depth = 1;
            return true;
        }
        return false;
    }
}

// Where each number of a JSON text stands (a path of "k<key>" and "i<index>"
// segments from the document's top) and how it is written. Qt's reader
// reads 1e3 and 1.0 as integers, -0.0 as 0 and a long integer as a double:
// a setting's number is read from its own text.
using NumberTexts = std::map<QStringList, QByteArray>;

QString jsonStringText(const QByteArray& token)
{
    if (!token.contains('\\'))
        return QString::fromUtf8(token.mid(1, token.size() - 2));
    return QJsonDocument::fromJson("[" + token + "]").array().first().toString();
}

// Lenient: runs only over text that Qt's reader has accepted.
NumberTexts numberTexts(const QByteArray& text)
{
    struct Level
    {
        bool object;
        int index;
        QString key;
        bool expectKey;
    };
    std::vector<Level> levels;
    auto pathHere = [&levels] {
        QStringList path;
        for (const Level& level : levels)
            path.append(level.object ? QLatin1Char('k') + level.key
                                     : QLatin1Char('i') + QString::number(level.index));
        return path;
    };
    NumberTexts numbers;
    const int size = text.size();
    for (int i = 0; i < size;) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            levels.push_back({c == '{', 0, QString(), true});
            ++i;
        } else if (c == '}' || c == ']') {
            if (!levels.empty())
                levels.pop_back();
            ++i;
        } else if (c == ',') {
            if (!levels.empty()) {
                levels.back().expectKey = true;
                ++levels.back().index;
            }
            ++i;
        } else if (c == '"') {
            int end = i + 1;
            while (end < size && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            if (!levels.empty() && levels.back().object && levels.back().expectKey) {
                levels.back().key = jsonStringText(text.mid(i, end + 1 - i));
                levels.back().expectKey = false;
            }
            i = end + 1;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            int end = i;
            while (end < size && std::strchr("+-0123456789.eE", text[end]) && text[end] != '\0')
                ++end;
            numbers[pathHere()] = text.mid(i, end - i);
            i = end;
        } else {
            ++i; // white space, ':', true, false, null
        }
    }
    return numbers;
}

// A number as its text gives it: an integer (of any size) when written
// without fraction or exponent, else a double.
QVariant numberFromText(const QByteArray& text, bool asFloat)
{
    if (!asFloat && !text.contains('.') && !text.contains('e') && !text.contains('E')) {
        bool ok = false;
        const qlonglong n = text.toLongLong(&ok);
        if (ok)
            return n;
        const qulonglong u = text.toULongLong(&ok);
        if (ok)
            return u;
        return QVariant::fromValue(SettingsInteger{QString::fromLatin1(text)});
    }
    return text.toDouble();
}

class Decoder
{
public:
    explicit Decoder(NumberTexts numbers) : m_numbers(std::move(numbers)) {}

    bool decode(const QJsonValue& json, QVariant* out)
    {
        switch (json.type()) {
        case QJsonValue::Null:
            *out = QVariant();
            return true;
        case QJsonValue::Bool:
            *out = json.toBool();
            return true;
        case QJsonValue::Double:
            *out = number(json, false);
            return true;
        case QJsonValue::String:
            *out = json.toString();
            return true;
        case QJsonValue::Array: {
            QVariantList list;
            const QJsonArray array = json.toArray();
            for (int index = 0; index < array.size(); ++index) {
                list.append(QVariant());
                if (!within(QLatin1Char('i') + QString::number(index), array.at(index), &list.last()))
                    return false;
            }
            *out = list;
            return true;
        }
        case QJsonValue::Object:
            return decodeTagged(json.toObject(), out);
        default:
            return false;
        }
    }

    // Decodes `json`, a member ("k<key>") or item ("i<index>") of the value
    // being decoded.
    bool within(const QString& segment, const QJsonValue& json, QVariant* out)
    {
        m_path.append(segment);
        const bool ok = decode(json, out);
        m_path.removeLast();
        return ok;
    }

private:
    QVariant number(const QJsonValue& json, bool asFloat) const
    {
        const auto text = m_numbers.find(m_path);
        if (text == m_numbers.end())
            return asFloat ? QVariant(json.toDouble()) : json.toVariant();
        return numberFromText(text->second, asFloat);
    }

    bool decodeTagged(const QJsonObject& object, QVariant* out)
    {
        if (object.size() != 1)
            return false;
        const QString tag = object.begin().key();
        const QJsonValue value = object.begin().value();
        m_path.append(QLatin1Char('k') + tag);
        const bool ok = decodeTaggedValue(tag, value, out);
        m_path.removeLast();
        return ok;
    }

    bool decodeTaggedValue(const QString& tag, const QJsonValue& value, QVariant* out)
    {
        if (tag == floatTag && value.isDouble()) {
            *out = number(value, true);
        } else if (tag == floatTag && value.isString()) {
            const QString word = value.toString();
            if (word == QLatin1String("nan"))
                *out = std::numeric_limits<double>::quiet_NaN();
            else if (word == QLatin1String("inf") || word == QLatin1String("-inf"))
                *out = (word.startsWith(QLatin1Char('-')) ? -1 : 1) * std::numeric_limits<double>::infinity();
            else if (word == QLatin1String("-0.0"))
                *out = -0.0;
            else
                return false;
        } else if (tag == bytesTag && value.isString()) {
            auto bytes = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
            if (!bytes)
                return false;
            *out = *bytes;
        } else if (tag == intTag && value.isString()) {
            const QString digits = value.toString();
            static const QRegularExpression integer(QStringLiteral("\\A-?[0-9]+\\z"));
            if (!integer.match(digits).hasMatch())
                return false;
            *out = numberFromText(digits.toLatin1(), false);
        } else if (tag == dictTag && value.isObject()) {
            QVariantMap map;
            const QJsonObject items = value.toObject();
            for (auto it = items.begin(); it != items.end(); ++it) {
                if (!within(QLatin1Char('k') + it.key(), it.value(), &map[it.key()]))
                    return false;
            }
            *out = map;
        } else {
            return false;
        }
        return true;
    }

    const NumberTexts m_numbers;
    QStringList m_path;
};

bool isNonRegular(const QString& file)
{
    const QFileInfo info(file);
    return info.exists() && !info.isFile();
}

// Where the host kept its settings before, as INI text: read once, as that
// file gave them, while no settings file exists yet.
QString formerIniPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/vnui/vnhost.ini");
}

// Opens `file` for reading if it is a regular file (or a link to one):
// opening a FIFO would wait for a writer for ever, and a device or a
// directory holds no settings. The check is made on the opened file, so
// nothing can be swapped in between. False with `error` set otherwise;
// `missing` tells a file that does not exist.
bool openRegular(QFile* input, const QString& file, QString* error, bool* missing)
{
    *missing = false;
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int reason = errno;
        *missing = reason == ENOENT;
        struct stat status{};
        // A socket cannot be opened at all.
        const bool other = ::stat(QFile::encodeName(file).constData(), &status) == 0 && !S_ISREG(status.st_mode);
        *error = other ? QStringLiteral("not a regular file") : QString::fromLocal8Bit(std::strerror(reason));
        return false;
    }
    struct stat status{};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("not a regular file");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!input->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = input->errorString();
        return false;
    }
    return true;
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
    if (!openRegular(&input, file, &reason, &missing)) {
        if (!missing) {
            *error = QStringLiteral("cannot read %1: %2").arg(file, reason);
            return Loaded::Failed;
        }
        const QString former = formerIniPath();
        if (isNonRegular(former)) {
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
    Decoder decoder(numberTexts(text));
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!decoder.within(QLatin1Char('k') + it.key(), it.value(), &(*out)[it.key()])) {
            *error = QStringLiteral("cannot read %1: the value of '%2' is not a stored setting").arg(file, it.key());
            out->clear();
            return Loaded::Broken;
        }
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
        int depth = 0;
        if (encode(it.value(), &json, &depth))
            object.insert(it.key(), json);
    }
    return object;
}

// Why the settings file cannot be named, or empty. Qt takes the config
// directory from $XDG_CONFIG_HOME (else $HOME/.config) decoded as text: bytes
// that are no text in the locale's encoding would name another directory.
QString unnameable()
{
    const char* variable = qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME") ? "HOME" : "XDG_CONFIG_HOME";
    const QByteArray raw = qgetenv(variable);
    if (QFile::encodeName(QFile::decodeName(raw)) == raw)
        return QString();
    return QStringLiteral("$%1 is not text in the locale's encoding, so the file under it cannot be named")
        .arg(QLatin1String(variable));
}

// The file that `file` names once its links are followed (itself when it is
// none), whether or not it exists: where the settings are read, written and
// locked, so that processes reaching one file by different paths share its lock.
QString linkTarget(const QString& file)
{
    QFileInfo info(file);
    for (int links = 0; info.isSymLink(); ++links) {
        if (links == 40) // as the kernel gives up on a loop
            return file;
        info.setFile(info.symLinkTarget());
    }
    return info.absoluteFilePath();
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
    const QString why = unnameable();
    if (!why.isEmpty()) {
        *error = QStringLiteral("cannot read %1: %2").arg(file, why);
        return false;
    }
    if (load(file, out, error) != Loaded::Settings)
        return false;
    m_knownFile = linkTarget(file);
    m_known = encodeAll(*out);
    return true;
}

SettingsFile::Written SettingsFile::write(const QMap<QString, QVariant>& values, QString* badKey, QString* error)
{
    QJsonObject wanted;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QJsonValue json;
        int depth = 0;
        if (it.key().isEmpty()) {
            *error = QStringLiteral("a setting's key must not be empty");
        } else if (!encode(it.value(), &json, &depth)) {
            *error = QStringLiteral("not a value settings hold");
        } else if (1 + depth > readableDepth) {
            *error = QStringLiteral("nested too deeply for the settings file to be read back (%1 levels at most, "
                                    "a dict takes two, a list one, a float, bytes or an int beyond 2^53 one)")
                         .arg(readableDepth - 1);
        } else {
            wanted.insert(it.key(), json);
            continue;
        }
        *badKey = it.key();
        return Written::Refused;
    }

    const std::lock_guard<std::mutex> serialised(m_mutex);
    const QString file = path();
    const QString why = unnameable();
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
    QString target = linkTarget(file);
    std::optional<QLockFile> lock;
    for (int attempt = 0;; ++attempt) {
        const QString lockPath = target + QStringLiteral(".lock");
        if (isNonRegular(lockPath)) {
            *error = QStringLiteral("cannot write %1: its lock file %2 is not a regular file").arg(file, lockPath);
            return Written::Failed;
        }
        lock.emplace(lockPath);
        if (!lock->tryLock(lockWaitMs)) {
            *error = QStringLiteral("cannot write %1: %2").arg(file, lockFailure(*lock, lockPath));
            return Written::Failed;
        }
        const QString now = linkTarget(file);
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
