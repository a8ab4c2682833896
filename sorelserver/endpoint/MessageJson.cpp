#include "endpoint/MessageJson.h"

#include "common/propfile/AtomicFile.h"

#include <google/protobuf/util/json_util.h>
#include <map>
#include <system_error>

namespace endpoint {

namespace {

// The printer indents by one space a level.
std::string indent(int depth)
{
    return std::string(static_cast<std::size_t>(depth), ' ');
}

// A message printed whole, as the value of a member at `depth`.
void appendMessage(std::string& out, const google::protobuf::Message& message, int depth)
{
    const std::string text = messageJson(message);
    const std::string lineStart = "\n" + indent(depth);
    // The text ends with the closing brace and a line end; the strings in
    // it hold no line end of their own (the printer escapes them).
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\n') {
            out += lineStart;
        } else {
            out.push_back(text[i]);
        }
    }
}

// An enumeration's value by name, or by number when the schema has no
// name for it.
std::string enumJson(const google::protobuf::EnumDescriptor* type, int value)
{
    const google::protobuf::EnumValueDescriptor* named = type->FindValueByNumber(value);
    return named != nullptr ? "\"" + named->name() + "\"" : std::to_string(value);
}

// "[ ... ]" or "{ ... }" of the items at depth + 1, closed at depth.
template<typename Items, typename AppendItem>
void appendList(std::string& out, const char* brackets, const Items& items, int depth, AppendItem appendItem)
{
    out.push_back(brackets[0]);
    bool first = true;
    for (const auto& item : items) {
        out += first ? "\n" : ",\n";
        out += indent(depth + 1);
        appendItem(item);
        first = false;
    }
    if (!first) {
        out += "\n" + indent(depth);
    }
    out.push_back(brackets[1]);
}

// A map keyed by int32, in ascending key order.
template<typename Value>
std::map<int32_t, const Value*> sorted(const google::protobuf::Map<int32_t, Value>& map)
{
    std::map<int32_t, const Value*> entries;
    for (const auto& [key, value] : map) {
        entries.emplace(key, &value);
    }
    return entries;
}

void appendMatrix(std::string& out, const sio::endpoint::FilterMatrix& matrix, int depth)
{
    out += "{\n" + indent(depth + 1) + "\"cells\": ";
    appendList(out, "[]", matrix.cells(), depth + 1,
        [&out, depth](const sio::endpoint::FilterCell& cell) { appendMessage(out, cell, depth + 2); });
    out += "\n" + indent(depth) + "}";
}

void appendSection(std::string& out, const sio::endpoint::FilterSection& section, int depth)
{
    const std::string member = indent(depth + 1);
    out += "{\n" + member + "\"disposition\": "
        + enumJson(sio::endpoint::SectionDisposition_descriptor(), section.disposition()) + ",\n" + member
        + "\"filter_type\": " + enumJson(sio::endpoint::FilterType_descriptor(), section.filter_type())
        + ",\n" + member + "\"rates\": ";
    appendList(out, "{}", sorted(section.rates()), depth + 1, [&out, depth](const auto& rate) {
        out += "\"" + std::to_string(rate.first) + "\": ";
        appendMatrix(out, *rate.second, depth + 2);
    });
    out += "\n" + indent(depth) + "}";
}

} // namespace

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

std::string slotJson(const sio::endpoint::FilterSlot& slot)
{
    std::string out = "{\n";
    if (slot.has_info()) {
        out += " \"info\": ";
        appendMessage(out, slot.info(), 1);
        out += ",\n";
    }
    out += " \"sections\": ";
    appendList(out, "{}", sorted(slot.sections()), 1, [&out](const auto& section) {
        out += "\"" + std::to_string(section.first) + "\": ";
        appendSection(out, *section.second, 2);
    });
    out += ",\n \"gain_delay\": ";
    appendList(out, "[]", slot.gain_delay(), 1,
        [&out](const sio::endpoint::GainDelay& entry) { appendMessage(out, entry, 2); });
    out += "\n}\n";
    return out;
}

bool writeSlotJson(const std::string& path, const sio::endpoint::FilterSlot& slot)
{
    try {
        properties::detail::replaceFile(path, slotJson(slot));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace endpoint
