// The one place where the controller link reads the controller state.
#include "endpoint/ListeningMode.h"
#include "mso_client.h"

#include <cstdlib>
#include <memory>

namespace qel {

std::optional<std::string> readControllerState(const std::string& path)
{
    const std::unique_ptr<char, decltype(&std::free)> value(mso_get(path.c_str()), &std::free);
    if (!value) {
        return std::nullopt;
    }
    return std::string(value.get());
}

} // namespace qel
