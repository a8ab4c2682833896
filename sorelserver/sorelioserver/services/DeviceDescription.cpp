#include "sorelioserver/services/DeviceDescription.h"

#include "common/text/Utf8Text.h"
#include "net/http/mime_types.h"

#include <fstream>
#include <iterator>
#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>
#include <stdexcept>
#include <string_view>

namespace services::description {

namespace {

// The placeholders only show which value goes where; every one of them
// is replaced before a client sees the document.
constexpr std::string_view xml_template = R"(<?xml version="1.0" encoding="utf-8"?>
<root xmlns="urn:schemas-upnp-org:device-1-0" xmlns:sorelns="urn:schemas-sorel-com:sorelio:2">
	<specVersion>
		<major>1</major>
		<minor>0</minor>
	</specVersion>
	<device>
		<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>
		<friendlyName>{{name}}</friendlyName>
		<manufacturer>{{manufacturer}}</manufacturer>
		<modelName>{{model_name}}</modelName>
		<UDN>uuid:{{unique_device_identifier}}</UDN>
		<sorelns:X_port>{{port}}</sorelns:X_port>
		<sorelns:X_type>{{type}}</sorelns:X_type>
	</device>
</root>
)";

using Node = rapidxml::xml_node<char>;

// A copy of value in the document's memory, as UTF-8 without the
// characters XML 1.0 cannot carry: the values come from files and peers,
// and one control character would make the whole description unreadable
// for a strict parser. The library measures a text of size 0 up to a
// terminator, so an empty one is not copied.
std::string_view stored(rapidxml::xml_document<char>& doc, std::string_view value)
{
    const std::string text = sorel::text::xmlText(value);
    if (text.empty()) {
        return "";
    }
    return {doc.allocate_string(text.data(), text.size()), text.size()};
}

// The first element, in depth-first pre-order from element itself,
// whose qualified name is name, gets value as the text of its first
// child. Texts are stored unescaped; the printer escapes them.
bool update_xml(
    rapidxml::xml_document<char>& doc, Node* element, std::string_view name, std::string_view value)
{
    if (std::string_view(element->name(), element->name_size()) == name && element->first_node() != nullptr) {
        const std::string_view text = stored(doc, value);
        element->first_node()->value(text.data(), text.size());
        return true;
    }
    for (Node* child = element->first_node(); child != nullptr; child = child->next_sibling()) {
        if (child->type() == rapidxml::node_element && update_xml(doc, child, name, value)) {
            return true;
        }
    }
    return false;
}

// Appends an element named name holding the text value.
Node* append_element(
    rapidxml::xml_document<char>& doc, Node* parent, const char* name, std::string_view value)
{
    Node* element = doc.allocate_node(rapidxml::node_element, name);
    if (!value.empty()) {
        Node* text = doc.allocate_node(rapidxml::node_data);
        const std::string_view stored_value = stored(doc, value);
        text->value(stored_value.data(), stored_value.size());
        element->append_node(text);
    }
    parent->append_node(element);
    return element;
}

// "^" and the URL with its last "." escaped, so that it matches the
// dot alone.
std::string route_pattern(const std::string& url)
{
    std::string pattern = "^" + url;
    const auto dot = pattern.rfind('.');
    if (dot != std::string::npos) {
        pattern.replace(dot, 1, "\\.");
    }
    return pattern;
}

void list_icons(rapidxml::xml_document<char>& doc, Node* root, const std::vector<Icon>& icons,
    std::vector<IconRoute>& routes)
{
    Node* device = root->first_node("device");
    Node* list = append_element(doc, device, "iconList", {});
    for (const Icon& icon : icons) {
        const auto dot = icon.path.rfind('.');
        if (dot == std::string::npos && icon.data.empty()) {
            continue;
        }
        const std::string extension = dot == std::string::npos ? icon.path : icon.path.substr(dot + 1);
        Node* entry = append_element(doc, list, "icon", {});
        append_element(doc, entry, "mimetype", http::server::mime_types::extension_to_type(extension));
        append_element(doc, entry, "width", std::to_string(icon.width));
        append_element(doc, entry, "height", std::to_string(icon.height));
        append_element(doc, entry, "depth", "24");
        append_element(doc, entry, "url", icon.url);
        routes.push_back({route_pattern(icon.url), icon});
    }
}

} // namespace

std::string capability_text(int capabilities)
{
    static constexpr std::pair<int, const char*> words[] = {
        {HttpServer::DeviceInformation::recording, "Recording"},
        {HttpServer::DeviceInformation::stimuli, "Stimuli"},
        {HttpServer::DeviceInformation::filtering, "Filtering"},
    };
    std::string text;
    for (const auto& [bit, word] : words) {
        if ((capabilities & bit) != 0) {
            if (!text.empty()) {
                text += ";";
            }
            text += word;
        }
    }
    return text.empty() ? "Recording;Stimuli;Filtering" : text;
}

Document build(const HttpServer::DeviceInformation& info, int grpcPort)
{
    // The parser works in place, on a terminated copy of the template.
    std::string buffer(xml_template);
    rapidxml::xml_document<char> doc;
    doc.parse<0>(buffer.data());
    Node* root = doc.first_node("root");

    update_xml(doc, root, "friendlyName", info.name);
    update_xml(doc, root, "manufacturer", info.manufacturer);
    update_xml(doc, root, "modelName", info.model_name);
    update_xml(doc, root, "UDN", "uuid:" + info.unique_device_identifier);
    update_xml(doc, root, "sorelns:X_port", std::to_string(grpcPort));
    update_xml(doc, root, "sorelns:X_type", capability_text(info.capabilities));

    Document result;
    if (!info.icons.empty()) {
        list_icons(doc, root, info.icons, result.icon_routes);
    }
    rapidxml::print(std::back_inserter(result.xml), doc);
    return result;
}

std::string icon_content(const Icon& icon)
{
    if (icon.path.empty()) {
        return icon.data;
    }
    std::ifstream in(icon.path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("icon not found");
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace services::description
