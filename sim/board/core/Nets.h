// Named signals on the board that are not processor GPIO lines, such as the
// VRX module's reset and wake lines that the power microcontroller drives.
// A model drives a net; other models may follow it; the log records every
// change.
#pragma once

#include "TransferLog.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace boardsim {

class Nets {
public:
    explicit Nets(TransferLog& log)
        : log_(log)
    {
    }

    void drive(const std::string& name, int level, std::string_view by);
    // Nothing for a net that nobody has driven yet.
    std::optional<int> level(const std::string& name) const;
    void watch(const std::string& name, std::function<void(int level)> watcher);
    const std::map<std::string, int>& all() const { return levels_; }

private:
    TransferLog& log_;
    std::map<std::string, int> levels_;
    std::multimap<std::string, std::function<void(int)>> watchers_;
};

} // namespace boardsim
