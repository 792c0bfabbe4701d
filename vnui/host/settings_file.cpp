#include "settings_file.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>

#include <cmath>
#include <limits>

// The file holds one JSON object, a key for each setting. JSON keeps strings,
// booleans, null, integers and arrays as they are; the values it would blur
// are tagged with a one-key object: {"float": 0.5} (a whole float would read
// back as an integer; "inf", "-inf" and "nan" are strings there),
// {"bytes": "<base64>"}, {"dict": {...}} (so that no dict is taken for a tag),
// and {"int": "<digits>"} for integers beyond 2^53, which a JSON number
// (a double to Qt) would round.
namespace {

const QString floatTag = QStringLiteral("float");
const QString bytesTag = QStringLiteral("bytes");
const QString dictTag = QStringLiteral("dict");
const QString intTag = QStringLiteral("int");
// The largest magnitude up to which every integer is exact in a double.
constexpr qint64 exactInDouble = qint64(1) << 53;

QJsonObject tagged(const QString& tag, const QJsonValue& value)
{
    return QJsonObject{{tag, value}};
}

QJsonValue encodeFloat(double value)
{
    if (std::isfinite(value))
        return value;
    return std::isnan(value) ? QStringLiteral("nan") : value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
}

QJsonValue encode(const QVariant& value)
{
    switch (int(value.userType())) {
    case QMetaType::UnknownType:
        return QJsonValue::Null;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong: {
        const qint64 n = value.toLongLong();
        if (n >= -exactInDouble && n <= exactInDouble)
            return n;
        return tagged(intTag, QString::number(n));
    }
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        if (n <= qulonglong(exactInDouble))
            return qint64(n);
        return tagged(intTag, QString::number(n));
    }
    case QMetaType::Double:
        return tagged(floatTag, encodeFloat(value.toDouble()));
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return tagged(bytesTag, QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& item : value.toList())
            array.append(encode(item));
        return array;
    }
    default: { // a QVariantMap: storable() lets nothing else through
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), encode(it.value()));
        return tagged(dictTag, object);
    }
    }
}

bool decode(const QJsonValue& json, QVariant* out);

bool decodeTagged(const QJsonObject& object, QVariant* out)
{
    if (object.size() != 1)
        return false;
    const QString tag = object.begin().key();
    const QJsonValue value = object.begin().value();
    if (tag == floatTag && value.isDouble()) {
        *out = value.toDouble();
    } else if (tag == floatTag && value.isString()) {
        const QString word = value.toString();
        if (word == QLatin1String("nan"))
            *out = std::numeric_limits<double>::quiet_NaN();
        else if (word == QLatin1String("inf") || word == QLatin1String("-inf"))
            *out = (word.startsWith(QLatin1Char('-')) ? -1 : 1) * std::numeric_limits<double>::infinity();
        else
            return false;
    } else if (tag == bytesTag && value.isString()) {
        auto bytes = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes)
            return false;
        *out = *bytes;
    } else if (tag == intTag && value.isString()) {
        bool ok = false;
        const QString digits = value.toString();
        *out = digits.toLongLong(&ok);
        if (!ok)
            *out = digits.toULongLong(&ok);
        return ok;
    } else if (tag == dictTag && value.isObject()) {
        QVariantMap map;
        const QJsonObject items = value.toObject();
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (!decode(it.value(), &map[it.key()]))
                return false;
        }
        *out = map;
    } else {
        return false;
    }
    return true;
}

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
        // toVariant() gives a number written without fraction or exponent as
        // a qlonglong (the host writes integers so), others as a double.
        *out = json.toVariant();
        return true;
    case QJsonValue::String:
        *out = json.toString();
        return true;
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& item : json.toArray()) {
            list.append(QVariant());
            if (!decode(item, &list.last()))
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

// Where the host kept its settings before, as INI text: read once, as that
// file gave them, while no settings file exists yet.
QString formerIniPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/vnui/vnhost.ini");
}

} // namespace

QString SettingsFile::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/vnui/vnhost.json");
}

bool SettingsFile::storable(const QVariant& value)
{
    switch (int(value.userType())) {
    case QMetaType::UnknownType:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant& v : value.toList())
            if (!storable(v))
                return false;
        return true;
    case QMetaType::QVariantMap:
        for (const QVariant& v : value.toMap())
            if (!storable(v))
                return false;
        return true;
    default:
        return false;
    }
}

bool SettingsFile::read(QMap<QString, QVariant>* out, QString* error) const
{
    out->clear();
    const QString file = path();
    QFile input(file);
    if (!input.exists()) {
        if (QFileInfo::exists(formerIniPath())) {
            const QSettings former(formerIniPath(), QSettings::IniFormat);
            for (const QString& key : former.allKeys())
                out->insert(key, former.value(key));
        }
        return true;
    }
    if (!input.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(file, input.errorString());
        return false;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(input.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("cannot read %1: %2")
                     .arg(file, parse.error != QJsonParseError::NoError ? parse.errorString()
                                                                         : QStringLiteral("not a JSON object"));
        return false;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!decode(it.value(), &(*out)[it.key()])) {
            *error = QStringLiteral("cannot read %1: the value of '%2' is not a stored setting").arg(file, it.key());
            out->clear();
            return false;
        }
    }
    return true;
}

bool SettingsFile::write(const QMap<QString, QVariant>& values, QString* badKey, QString* error) const
{
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key().isEmpty() || !storable(it.value())) {
            *badKey = it.key();
            return false;
        }
        object.insert(it.key(), encode(it.value()));
    }
    const QString file = path();
    const QString directory = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(directory)) {
        *error = QStringLiteral("cannot write %1: cannot create the directory %2").arg(file, directory);
        return false;
    }
    QSaveFile output(file);
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    const bool ok = output.open(QIODevice::WriteOnly) && output.write(text) == text.size() && output.commit();
    if (!ok) {
        *error = QStringLiteral("cannot write %1: %2").arg(file, output.errorString());
        output.cancelWriting();
    }
    return ok;
}
