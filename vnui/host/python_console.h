// The console of the host's window: each line typed there runs in the
// interpreter that hosts the vnhost module (the host's own, or the one that
// imported the module), continuing the statement of the lines before it
// while that is incomplete, as Python's interactive console does.
#pragma once

#include <QtCore/QString>

namespace vnhost {

// Runs what was entered in the console, line by line (a paste may hold
// several): echoes each non-empty line to the host's log with the prompt it
// was typed at, runs it, logs its output (as an error when it raised) and
// sets the console's prompt for the next line. Takes the interpreter lock
// itself. GUI thread only.
void enterConsoleLine(const QString& text);

} // namespace vnhost
