// The verbs of a control language as a table of rows {verb, handler}: the
// control commands of the simulator and the commands of each device model.
// A verb is matched whole; the handler checks its own arguments.
#pragma once

#include "CommandResult.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace boardsim {

template<class Owner> struct Verb {
    std::string_view name;
    CommandResult (Owner::*run)(std::span<const std::string> args);
};

// The row for `name`, or null.
template<class Owner> const Verb<Owner>* findVerb(std::span<const Verb<Owner>> verbs, std::string_view name)
{
    for (const Verb<Owner>& verb : verbs) {
        if (verb.name == name) {
            return &verb;
        }
    }
    return nullptr;
}

// Runs the row for `name` on `owner` with `args`; nothing when no row has
// that verb.
template<class Owner>
std::optional<CommandResult> runVerb(
    std::span<const Verb<Owner>> verbs, Owner& owner, std::string_view name, std::span<const std::string> args)
{
    const Verb<Owner>* verb = findVerb(verbs, name);
    if (verb == nullptr) {
        return std::nullopt;
    }
    return (owner.*verb->run)(args);
}

} // namespace boardsim
