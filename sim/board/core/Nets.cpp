/*
 * Stores the last level of each named net and, on a change, logs it and then calls that net's
 * watchers.
 */
#include "Nets.h"

namespace boardsim {

void Nets::drive(const std::string& name, int level, std::string_view by)
{
    const int lvl = level != 0 ? 1 : 0;
    const auto it = levels_.find(name);
    // The first drive counts as a change even at 0, having no stored level to match.
    if (it != levels_.end() && it->second == lvl) {
        return;
    }
    // Stored before the watchers run, so one that drives the same level again returns at once.
    levels_[name] = lvl;
    std::string text = "net " + name + " " + std::to_string(lvl) + " by ";
    text += by;
    log_.add(std::move(text));
    const auto [first, last] = watchers_.equal_range(name);
    for (auto w = first; w != last; ++w) {
        w->second(lvl);
    }
}

std::optional<int> Nets::level(const std::string& name) const
{
    const auto it = levels_.find(name);
    if (it == levels_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void Nets::watch(const std::string& name, std::function<void(int)> watcher)
{
    watchers_.emplace(name, std::move(watcher));
}

} // namespace boardsim
