// Owning handles for cJSON trees and texts.
#ifndef MSOSERVICE_JSON_H
#define MSOSERVICE_JSON_H

#include <cjson/cJSON.h>
#include <memory>
#include <string>

namespace msoservice {

struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// The unformatted text of json ("" for none).
inline std::string printJson(const cJSON* json)
{
    if (json == nullptr) {
        return "";
    }
    char* text = cJSON_PrintUnformatted(json);
    std::string result = text != nullptr ? text : "";
    cJSON_free(text);
    return result;
}

// One JSON value filling the whole text, or none.
inline Json parseJson(const std::string& text)
{
    const char* end = nullptr;
    return Json(cJSON_ParseWithLengthOpts(text.c_str(), text.size() + 1, &end, true));
}

} // namespace msoservice

#endif // MSOSERVICE_JSON_H
