// libMirlVnUI: the format of a saved log, written and read back.
//
// UTF-8 text, one line per entry, every line ended by "\n":
//
//   [LEVEL] SOURCE:LINE: TEXT    an entry with a source and a line number > 0
//   [LEVEL] SOURCE: TEXT         an entry with a source
//   [LEVEL] TEXT                 an entry without a source
//   TEXT                         text put into the view by other means
//
// LEVEL is "debug", "info", "warning", "error" or the level's number. In
// SOURCE and TEXT a backslash is written "\\", a line feed "\n", a carriage
// return "\r", any other control character but the tab "\xHH" (two hex
// digits), and U+2028 and U+2029 "\uHHHH"; a ':' in SOURCE, and in the TEXT
// of an entry without a source, is written "\:"; text from the view that
// starts with '[' starts with "\[". An entry with none of these is written
// as history() shows it.
#pragma once

#include <QtCore/QString>

#include "VnMessageUI.h"

struct MIRLVNUI_EXPORT VnSavedEntry
{
    bool isEntry = false; // false: text put into the view by other means
    unsigned int level = 0;
    QString source;
    int line = 0;
    QString text;

    // One line of the format, without its "\n".
    static QString entryLine(unsigned int level, const QString& source, int line, const QString& text);
    static QString textLine(const QString& text);
    // Reads one line (without its "\n") back; false when it is malformed
    // (a bad escape, an unknown level).
    static bool parse(const QString& line, VnSavedEntry* out);
};
