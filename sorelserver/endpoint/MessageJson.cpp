#include "endpoint/MessageJson.h"

#include "common/propfile/AtomicFile.h"

#include <google/protobuf/util/json_util.h>
#include <system_error>

namespace endpoint {

std::string messageJson(const google::protobuf::Message& message)
{
    google::protobuf::util::JsonPrintOptions options;
    options.add_whitespace = true;
    options.always_print_primitive_fields = true;
    options.preserve_proto_field_names = true;
    std::string text;
    // Printing a message of the compiled schema cannot fail.
    (void)google::protobuf::util::MessageToJsonString(message, &text, options);
    return text;
}

bool writeMessageJson(const std::string& path, const google::protobuf::Message& message)
{
    try {
        properties::detail::replaceFile(path, messageJson(message));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace endpoint
