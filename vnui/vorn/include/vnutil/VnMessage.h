// libMirlVorn: the host's message-sink base class.
#pragma once

#include <string>

#if defined(MIRLVORN_BUILD)
#define MIRLVORN_EXPORT __attribute__((visibility("default")))
#else
#define MIRLVORN_EXPORT
#endif

namespace vnutil {

// A sink for log messages.
//
// Levels: 0 debug, 1 info, 2 warning, 3 error; any other value is shown
// as its number. The base implementation of log() writes one line per
// message to stderr ("[level] source:line: text"); subclasses route messages
// elsewhere. log() may be called from any thread.
//
// The virtual operations keep this slot order: destructor, log, typeName,
// getLocalized. Binary users rely on it.
class MIRLVORN_EXPORT VnMessage
{
public:
    enum Level : unsigned int { Debug = 0, Info = 1, Warning = 2, Error = 3 };

    VnMessage() = default;
    VnMessage(const VnMessage&) = default;
    VnMessage& operator=(const VnMessage&) = default;
    virtual ~VnMessage();

    virtual void log(unsigned int level, const char* source, int line, const std::string& text);

    // "vnutil::VnMessage" for the base class.
    virtual std::string typeName() const;

    // Substitutes %1 ... %10 in format with a1 ... a10. "%10" is the tenth
    // argument (never "%1" followed by "0"); "%%" gives "%"; a '%' not
    // followed by a known placeholder stays as it is.
    virtual std::string getLocalized(const std::string& format,
                                     const std::string& a1 = std::string(),
                                     const std::string& a2 = std::string(),
                                     const std::string& a3 = std::string(),
                                     const std::string& a4 = std::string(),
                                     const std::string& a5 = std::string(),
                                     const std::string& a6 = std::string(),
                                     const std::string& a7 = std::string(),
                                     const std::string& a8 = std::string(),
                                     const std::string& a9 = std::string(),
                                     const std::string& a10 = std::string()) const;

    // "debug", "info", "warning", "error", or the number itself.
    static std::string levelName(unsigned int level);

    // One line of text for a message: "[level] source:line: text"; the
    // ":line" part is left out when line <= 0, the source when it is null or empty.
    static std::string formatLine(unsigned int level, const char* source, int line,
                                  const std::string& text);
};

} // namespace vnutil
