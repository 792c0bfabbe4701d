/*
 * Turns a level, source, line and text into one line for stderr, and fills numbered placeholders
 * in format strings. The default log() gets its line from formatLine(), which takes the level's
 * name from levelName(), then writes it under a mutex shared by the whole process. Substitution is
 * separate and touches no shared state.
 */
#include "vnutil/VnMessage.h"

#include <cstdio>
#include <mutex>

namespace vnutil {

namespace {
std::mutex& stderrMutex()
{
    // Built on first use, so logging from another file's static initialiser still finds a
    // constructed mutex.
    static std::mutex m;
    return m;
}
} // namespace

VnMessage::~VnMessage() = default;

std::string VnMessage::levelName(unsigned int level)
{
    switch (level) {
    case Debug: return "debug";
    case Info: return "info";
    case Warning: return "warning";
    case Error: return "error";
    default: return std::to_string(level);
    }
}

std::string VnMessage::formatLine(unsigned int level, const char* source, int line,
                                  const std::string& text)
{
    std::string out = "[" + levelName(level) + "] ";
    // Without a source the line number goes too: level 1, null, 7, "x" gives "[info] x".
    if (source && *source) {
        out += source;
        if (line > 0)
            out += ":" + std::to_string(line);
        out += ": ";
    }
    out += text;
    return out;
}

void VnMessage::log(unsigned int level, const char* source, int line, const std::string& text)
{
    const std::string out = formatLine(level, source, line, text) + "\n";
    // One write per line under a lock, so lines from several threads never interleave.
    std::lock_guard<std::mutex> lock(stderrMutex());
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

std::string VnMessage::typeName() const
{
    return "vnutil::VnMessage";
}

std::string VnMessage::getLocalized(const std::string& format, const std::string& a1,
                                    const std::string& a2, const std::string& a3,
                                    const std::string& a4, const std::string& a5,
                                    const std::string& a6, const std::string& a7,
                                    const std::string& a8, const std::string& a9,
                                    const std::string& a10) const
{
    const std::string* args[10] = {&a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9, &a10};
    std::string out;
    out.reserve(format.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const char next = format[i + 1];
        if (next == '%') {
            out += '%';
            ++i;
        } else if (next == '1' && i + 2 < format.size() && format[i + 2] == '0') {
            // Tested before the single digits, or "%10" would give a1 and "0"; "%100" gives a10
            // and "0".
            out += *args[9];
            i += 2;
        } else if (next >= '1' && next <= '9') {
            // "%3" picks index 2, a3. Inserted text is not scanned again, so a "%2" inside an
            // argument stays.
            out += *args[next - '1'];
            ++i;
        } else {
            out += c; // unknown placeholder: kept as written
        }
    }
    return out;
}

} // namespace vnutil
