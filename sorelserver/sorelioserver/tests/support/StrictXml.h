// Reads a document the way a strict client does: expat refuses anything
// that is not well-formed XML 1.0 in UTF-8 (a control character, a byte
// that is not UTF-8), where rapidxml would take it.
#pragma once

#include <expat.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorel::testing {

// The text of each element by its qualified name (the first element of a
// name wins); nothing when expat refuses the document.
inline std::optional<std::map<std::string, std::string>> strict_texts(const std::string& xml)
{
    struct State {
        std::vector<std::string> open;
        std::map<std::string, std::string> texts;
    } state;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char**) {
            auto* s = static_cast<State*>(data);
            s->open.emplace_back(name);
            s->texts.try_emplace(name);
        },
        [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
        auto* s = static_cast<State*>(data);
        if (!s->open.empty()) {
            s->texts[s->open.back()].append(text, static_cast<std::size_t>(length));
        }
    });
    const bool parsed
        = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!parsed) {
        return std::nullopt;
    }
    return state.texts;
}

} // namespace sorel::testing
