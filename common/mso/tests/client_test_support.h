// What the controller-state client's tests share: a recorder of change
// callbacks and short ways to read values.
#ifndef MSO_CLIENT_TEST_SUPPORT_H
#define MSO_CLIENT_TEST_SUPPORT_H

#include "mso_client.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mso::testing {

// A value as the client hands it out; "<none>" for NULL.
inline std::string text(char* value)
{
    std::string result = value != nullptr ? value : "<none>";
    std::free(value);
    return result;
}

inline std::string clientValue(const char* path)
{
    return text(mso_get(path));
}

// Records the values one registration is called with. Registered with
// Recorder::callback and the recorder as opaque data.
class Recorder {
public:
    static void callback(const char* value, void* opaque)
    {
        auto* self = static_cast<Recorder*>(opaque);
        const std::lock_guard<std::mutex> guard(self->lock_);
        self->calls_.push_back(value != nullptr ? value : "<none>");
    }

    std::vector<std::string> calls() const
    {
        const std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }

    size_t count() const { return calls().size(); }

    bool saw(const std::string& value) const
    {
        for (const std::string& call : calls()) {
            if (call == value) {
                return true;
            }
        }
        return false;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> guard(lock_);
        calls_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};

} // namespace mso::testing

#endif // MSO_CLIENT_TEST_SUPPORT_H
