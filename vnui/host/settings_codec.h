// The values settings hold and how the settings file writes them: one JSON
// value each, read back with the type it was stored with. The value types are
// the rows of one table (settings_codec.cpp).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QMap>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QVariant>

// An integer beyond 64 bits, as its decimal digits (an optional "-", then
// digits): settings keep every Python int.
struct SettingsInteger
{
    QString digits;
};
Q_DECLARE_METATYPE(SettingsInteger)

namespace settingscodec {

// Qt's JSON reader refuses a document nested deeper than this (the settings
// object itself is the first level).
constexpr int readableDepth = 1024;

// The JSON for a setting's value; false for a value no setting holds (the
// codec's table has no row for its type, or for an item's).
bool encode(const QVariant& value, QJsonValue* out);

// How many levels of arrays and objects `json` opens.
int depth(const QJsonValue& json);

// The settings of the JSON document `text`, whose top is `object`: false
// with `badKey` naming the first value no run wrote. Numbers are read from
// their own text (Qt's reader reads 1e3 and 1.0 as integers, -0.0 as 0 and a
// long integer as a double).
bool decodeAll(const QByteArray& text, const QJsonObject& object, QMap<QString, QVariant>* out, QString* badKey);

// Whether a QVariant of this type, which PySide2's conversion makes of a Qt
// value type's object, is a setting.
bool holdsQtValue(int metaType);

// The types settings hold, as messages name them: "str, int, … and lists
// and str-keyed dicts of those".
QString valueTypes();

} // namespace settingscodec
