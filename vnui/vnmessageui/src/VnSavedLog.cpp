/*
 * Writes log entries as single lines of text and reads such lines back. entryLine() and textLine()
 * pass message text through escaped(), so a line break inside it never splits the line; parse()
 * tells their two forms apart by a leading '[' and undoes the escapes with unescaped(). No state
 * is shared, but writers and parser must agree on each escape and delimiter, so change both sides
 * together.
 */
#include "VnSavedLog.h"

#include "vnutil/VnMessage.h"

namespace {

QString levelText(unsigned int level)
{
    return QString::fromStdString(vnutil::VnMessage::levelName(level));
}

// The escapes of the format; `colon` also escapes ':'.
QString escaped(const QString& text, bool colon)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Doubled so that a backslash followed by 'n' in the text comes back as those two
        // characters, not as a line break.
        if (u == '\\')
            out += QLatin1String("\\\\");
        else if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (colon && u == ':')
            out += QLatin1String("\\:");
        else if ((u < 0x20 && u != '\t') || (u >= 0x7f && u <= 0x9f))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029) // line breaks to readers that split lines the Unicode way
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Undoes escaped() on text[from, to); false on a malformed escape.
bool unescaped(const QString& text, int from, int to, QString* out)
{
    out->clear();
    for (int i = from; i < to; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\')) {
            *out += c;
            continue;
        }
        if (++i >= to)
            return false;
        // A character outside Latin-1 becomes 0 here and so ends in the default case, as
        // malformed.
        const char e = text.at(i).toLatin1();
        int digits = 0;
        switch (e) {
        case '\\': *out += QLatin1Char('\\'); break;
        case 'n': *out += QLatin1Char('\n'); break;
        case 'r': *out += QLatin1Char('\r'); break;
        case ':': *out += QLatin1Char(':'); break;
        case '[': *out += QLatin1Char('['); break;
        case 'x': digits = 2; break;
        case 'u': digits = 4; break;
        default: return false;
        }
        // Fixed widths need no terminator: "\x071" gives U+0007, then a plain '1'.
        if (digits) {
            bool ok = false;
            const uint code = text.mid(i + 1, digits).toUInt(&ok, 16);
            if (!ok || i + digits >= to)
                return false;
            *out += QChar(ushort(code));
            i += digits;
        }
    }
    return true;
}

bool levelFromText(const QString& name, unsigned int* level)
{
    for (unsigned int known : {vnutil::VnMessage::Debug, vnutil::VnMessage::Info, vnutil::VnMessage::Warning,
                               vnutil::VnMessage::Error}) {
        if (name == levelText(known)) {
            *level = known;
            return true;
        }
    }
    bool ok = false;
    *level = name.toUInt(&ok);
    // The number must turn back into the same characters, so a spelling that entryLine() would not
    // write for that level is refused.
    return ok && !name.startsWith(QLatin1Char('+')) && levelText(*level) == name;
}

} // namespace

QString VnSavedEntry::entryLine(unsigned int level, const QString& source, int line, const QString& text)
{
    QString out = QLatin1Char('[') + levelText(level) + QLatin1String("] ");
    if (!source.isEmpty()) {
        out += escaped(source, true);
        if (line > 0)
            out += QLatin1Char(':') + QString::number(line);
        out += QLatin1String(": ");
    }
    // Without a source, a bare ':' in the text would look like the end of one: "a: b" is written
    // as "a\: b".
    return out + escaped(text, source.isEmpty());
}

QString VnSavedEntry::textLine(const QString& text)
{
    const QString out = escaped(text, false);
    // Text that itself starts with a backslash stays distinct: "[" becomes "\[", while "\["
    // becomes "\\[".
    return out.startsWith(QLatin1Char('[')) ? QLatin1Char('\\') + out : out;
}

// On false, `out` may be partly filled.
bool VnSavedEntry::parse(const QString& line, VnSavedEntry* out)
{
    *out = VnSavedEntry();
    if (!line.startsWith(QLatin1Char('[')))
        return unescaped(line, 0, line.size(), &out->text);
    const int close = line.indexOf(QLatin1String("] "));
    if (close < 0 || !levelFromText(line.mid(1, close - 1), &out->level))
        return false;
    out->isEntry = true;
    const int start = close + 2;
    // The source ends at the first unescaped ':'; without one, there is none.
    int colon = -1;
    for (int i = start; i < line.size(); ++i) {
        if (line.at(i) == QLatin1Char('\\'))
            ++i;
        else if (line.at(i) == QLatin1Char(':')) {
            colon = i;
            break;
        }
    }
    if (colon < 0)
        return unescaped(line, start, line.size(), &out->text);
    int textStart = colon + 1;
    int digitsEnd = textStart;
    while (digitsEnd < line.size() && line.at(digitsEnd).isDigit() && line.at(digitsEnd).unicode() < 128)
        ++digitsEnd;
    if (digitsEnd > textStart) {
        if (!line.midRef(digitsEnd).startsWith(QLatin1Char(':')))
            return false;
        out->line = line.mid(textStart, digitsEnd - textStart).toInt();
        textStart = digitsEnd + 1;
    }
    if (!line.midRef(textStart).startsWith(QLatin1Char(' ')))
        return false;
    // An empty source is refused, since entryLine() then writes no separator.
    return unescaped(line, start, colon, &out->source) && !out->source.isEmpty()
        && unescaped(line, textStart + 1, line.size(), &out->text);
}
