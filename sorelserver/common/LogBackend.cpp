// The server's console sink. It registers itself during static
// initialisation, so logging works before main runs; the build links this
// unit whole into every program that logs, since nothing refers to it by
// name.
#include "common/Log.h"

#include <iostream>

namespace {

using sorel::log::LogEvent;
using sorel::log::LogLevel;

class Logger final : public sorel::log::Logger {
public:
    // ERROR, FATAL and any larger level go to standard error, the rest to
    // standard output. Each line is flushed, so it is whole on the console
    // even when the process dies right after.
    void log(const LogEvent& event) override
    {
        std::ostream& out = event.level > LogLevel::WARNING ? std::cerr : std::cout;
        out << event.toString("%F %T.%Q %L [%f] %s") << std::endl;
    }
};

Logger theLogger;

} // namespace
