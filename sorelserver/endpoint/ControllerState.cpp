// The one place where the controller link reads the controller state.
#include "endpoint/ListeningMode.h"

namespace qel {

std::optional<std::string> readControllerState(const std::string& path)
{
    // Wired to the controller-state client once it joins the build.
    (void)path;
    return std::nullopt;
}

} // namespace qel
