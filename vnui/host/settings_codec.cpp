#include "settings_codec.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

// The file holds one JSON object, a key for each setting. A value JSON keeps
// as it is (a string, a boolean, null, an integer, an array) is written
// plainly; one it would blur is tagged with a one-key object, {"<tag>": ...}:
// each row of the table below says which.
namespace settingscodec {

namespace {

// The largest magnitude up to which every integer is exact in a double.
constexpr qint64 exactInDouble = qint64(1) << 53;

// Where each number of a JSON text stands (a path of "k<key>" and "i<index>"
// segments from the document's top) and how it is written.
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

class Decoder;

// A value type of the settings: how it is named, which QVariant types it
// holds, and how it is written to the file and read back.
struct ValueType
{
    // As messages and the guide name it.
    const char* name;
    // Lists and dicts hold other values.
    bool container;
    // The QVariant types it encodes.
    std::vector<int> metaTypes;
    // How Python reaches it: by the host's own conversion (value_conversion)
    // of a builtin type, or by PySide2's of a Qt value type's object.
    bool qtValue;
    // What its encoder writes as it is; any other JSON the encoder gives is
    // tagged, {tag: json}. Undefined: always tagged.
    QJsonValue::Type plain;
    // Its tag, or null when it is always written plain.
    const char* tag;
    // The JSON for a value; false when an item cannot be stored.
    bool (*encode)(const QVariant& value, QJsonValue* json);
    // The value of what `encode` gave (plain or the tag's value); false for
    // JSON that no run wrote.
    bool (*decode)(const QJsonValue& json, Decoder& decoder, QVariant* out);
};

const std::vector<ValueType>& valueTypeTable();

class Decoder
{
public:
    explicit Decoder(NumberTexts numbers) : m_numbers(std::move(numbers)) {}

    // Decodes `json`, a member ("k<key>") or item ("i<index>") of the value
    // being decoded.
    bool item(const QString& segment, const QJsonValue& json, QVariant* out)
    {
        m_path.append(segment);
        const bool ok = decode(json, out);
        m_path.removeLast();
        return ok;
    }

    // The number `json` as the file writes it.
    QVariant number(const QJsonValue& json, bool asFloat) const
    {
        const auto text = m_numbers.find(m_path);
        if (text == m_numbers.end())
            return asFloat ? QVariant(json.toDouble()) : json.toVariant();
        return numberFromText(text->second, asFloat);
    }

private:
    bool decode(const QJsonValue& json, QVariant* out)
    {
        const auto& table = valueTypeTable();
        if (!json.isObject()) {
            const auto row = std::find_if(table.begin(), table.end(),
                                          [&](const ValueType& type) { return type.plain == json.type(); });
            return row != table.end() && row->decode(json, *this, out);
        }
        const QJsonObject object = json.toObject();
        if (object.size() != 1)
            return false;
        const QString tag = object.begin().key();
        const QJsonValue value = object.begin().value();
        const auto row = std::find_if(table.begin(), table.end(), [&](const ValueType& type) {
            return type.tag && tag == QLatin1String(type.tag);
        });
        // What the encoder gives plain is never tagged.
        if (row == table.end() || value.type() == row->plain)
            return false;
        m_path.append(QLatin1Char('k') + tag);
        const bool ok = row->decode(value, *this, out);
        m_path.removeLast();
        return ok;
    }

    const NumberTexts m_numbers;
    QStringList m_path;
};

bool encodeNone(const QVariant&, QJsonValue* json)
{
    *json = QJsonValue::Null;
    return true;
}

bool decodeNone(const QJsonValue&, Decoder&, QVariant* out)
{
    *out = QVariant();
    return true;
}

bool encodeBool(const QVariant& value, QJsonValue* json)
{
    *json = value.toBool();
    return true;
}

bool decodeBool(const QJsonValue& json, Decoder&, QVariant* out)
{
    *out = json.toBool();
    return true;
}

// A JSON number up to 2^53; beyond, as its digits, tagged: a JSON number (a
// double to most readers) would round it.
bool encodeInt(const QVariant& value, QJsonValue* json)
{
    if (value.userType() == qMetaTypeId<SettingsInteger>()) {
        *json = value.value<SettingsInteger>().digits;
    } else if (value.userType() == QMetaType::ULongLong) {
        const qulonglong n = value.toULongLong();
        *json = n <= qulonglong(exactInDouble) ? QJsonValue(qint64(n)) : QJsonValue(QString::number(n));
    } else {
        const qint64 n = value.toLongLong();
        *json = n >= -exactInDouble && n <= exactInDouble ? QJsonValue(n) : QJsonValue(QString::number(n));
    }
    return true;
}

bool decodeInt(const QJsonValue& json, Decoder& decoder, QVariant* out)
{
    if (json.isDouble()) {
        *out = decoder.number(json, false);
        return true;
    }
    const QString digits = json.toString();
    static const QRegularExpression integer(QStringLiteral("\\A-?[0-9]+\\z"));
    if (!json.isString() || !integer.match(digits).hasMatch())
        return false;
    *out = numberFromText(digits.toLatin1(), false);
    return true;
}

// Always tagged: a whole float would read back as an integer. JSON has no
// number for the infinities, NaN and -0.0: they are words.
bool encodeFloat(const QVariant& value, QJsonValue* json)
{
    const double n = value.toDouble();
    if (n == 0 && std::signbit(n))
        *json = QStringLiteral("-0.0"); // a JSON writer prints it as 0
    else if (std::isfinite(n))
        *json = n;
    else
        *json = std::isnan(n) ? QStringLiteral("nan") : n > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return true;
}

bool decodeFloat(const QJsonValue& json, Decoder& decoder, QVariant* out)
{
    const QString word = json.toString();
    if (json.isDouble())
        *out = decoder.number(json, true);
    else if (word == QLatin1String("nan"))
        *out = std::numeric_limits<double>::quiet_NaN();
    else if (word == QLatin1String("inf") || word == QLatin1String("-inf"))
        *out = (word.startsWith(QLatin1Char('-')) ? -1 : 1) * std::numeric_limits<double>::infinity();
    else if (word == QLatin1String("-0.0"))
        *out = -0.0;
    else
        return false;
    return true;
}

bool encodeStr(const QVariant& value, QJsonValue* json)
{
    *json = value.toString();
    return true;
}

bool decodeStr(const QJsonValue& json, Decoder&, QVariant* out)
{
    *out = json.toString();
    return true;
}

bool encodeBytes(const QVariant& value, QJsonValue* json)
{
    *json = QString::fromLatin1(value.toByteArray().toBase64());
    return true;
}

bool decodeBytes(const QJsonValue& json, Decoder&, QVariant* out)
{
    if (!json.isString())
        return false;
    auto bytes = QByteArray::fromBase64Encoding(json.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        return false;
    *out = *bytes;
    return true;
}

bool encodeList(const QVariant& value, QJsonValue* json)
{
    QJsonArray array;
    for (const QVariant& item : value.toList()) {
        QJsonValue itemJson;
        if (!encode(item, &itemJson))
            return false;
        array.append(itemJson);
    }
    *json = array;
    return true;
}

bool decodeList(const QJsonValue& json, Decoder& decoder, QVariant* out)
{
    QVariantList list;
    const QJsonArray array = json.toArray();
    for (int index = 0; index < array.size(); ++index) {
        list.append(QVariant());
        if (!decoder.item(QLatin1Char('i') + QString::number(index), array.at(index), &list.last()))
            return false;
    }
    *out = list;
    return true;
}

// Always tagged, so that no dict is taken for a tag.
bool encodeDict(const QVariant& value, QJsonValue* json)
{
    QJsonObject object;
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QJsonValue itemJson;
        if (!encode(it.value(), &itemJson))
            return false;
        object.insert(it.key(), itemJson);
    }
    *json = object;
    return true;
}

bool decodeDict(const QJsonValue& json, Decoder& decoder, QVariant* out)
{
    if (!json.isObject())
        return false;
    QVariantMap map;
    const QJsonObject items = json.toObject();
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (!decoder.item(QLatin1Char('k') + it.key(), it.value(), &map[it.key()]))
            return false;
    }
    *out = map;
    return true;
}

// The value types, in the order messages and the guide name them. A plain
// JSON type belongs to one row at most, and a tag to one.
const std::vector<ValueType>& valueTypeTable()
{
    static const std::vector<ValueType> table = {
        {"str", false, {QMetaType::QString}, false, QJsonValue::String, nullptr, encodeStr, decodeStr},
        {"int", false,
         {QMetaType::Int, QMetaType::UInt, QMetaType::LongLong, QMetaType::ULongLong, qMetaTypeId<SettingsInteger>()},
         false, QJsonValue::Double, "int", encodeInt, decodeInt},
        {"float", false, {QMetaType::Double}, false, QJsonValue::Undefined, "float", encodeFloat, decodeFloat},
        {"bool", false, {QMetaType::Bool}, false, QJsonValue::Bool, nullptr, encodeBool, decodeBool},
        {"bytes", false, {QMetaType::QByteArray}, false, QJsonValue::Undefined, "bytes", encodeBytes, decodeBytes},
        {"None", false, {QMetaType::UnknownType}, false, QJsonValue::Null, nullptr, encodeNone, decodeNone},
        {"lists", true, {QMetaType::QStringList, QMetaType::QVariantList}, false, QJsonValue::Array, nullptr,
         encodeList, decodeList},
        {"str-keyed dicts", true, {QMetaType::QVariantMap}, false, QJsonValue::Undefined, "dict", encodeDict,
         decodeDict},
    };
    return table;
}

const ValueType* rowFor(int metaType)
{
    for (const ValueType& type : valueTypeTable()) {
        if (std::find(type.metaTypes.begin(), type.metaTypes.end(), metaType) != type.metaTypes.end())
            return &type;
    }
    return nullptr;
}

} // namespace

bool encode(const QVariant& value, QJsonValue* out)
{
    const ValueType* type = rowFor(value.userType());
    QJsonValue json;
    if (!type || !type->encode(value, &json))
        return false;
    *out = json.type() == type->plain ? json : QJsonObject{{QLatin1String(type->tag), json}};
    return true;
}

int depth(const QJsonValue& json)
{
    int deepest = 0;
    if (json.isArray()) {
        for (const QJsonValue& item : json.toArray())
            deepest = std::max(deepest, depth(item));
    } else if (json.isObject()) {
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            deepest = std::max(deepest, depth(it.value()));
    } else {
        return 0;
    }
    return 1 + deepest;
}

bool decodeAll(const QByteArray& text, const QJsonObject& object, QMap<QString, QVariant>* out, QString* badKey)
{
    Decoder decoder(numberTexts(text));
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!decoder.item(QLatin1Char('k') + it.key(), it.value(), &(*out)[it.key()])) {
            *badKey = it.key();
            return false;
        }
    }
    return true;
}

bool holdsQtValue(int metaType)
{
    const ValueType* type = rowFor(metaType);
    return type && type->qtValue;
}

QString valueTypes()
{
    QStringList values, containers;
    for (const ValueType& type : valueTypeTable())
        (type.container ? containers : values).append(QLatin1String(type.name));
    return values.join(QStringLiteral(", ")) + QStringLiteral(" and ") + containers.join(QStringLiteral(" and "))
        + QStringLiteral(" of those");
}

} // namespace settingscodec
