// The device description as the calibration application reads it.
#include "sorelioserver/services/DeviceDescription.h"
#include "support/StrictXml.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <rapidxml/rapidxml.hpp>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using services::HttpServer;
using services::description::build;

const std::string uuid = "4d696e69-0000-4000-8000-00163e0c0a01";

// A baseline that the tests alter field by field. It has no icons, and its capabilities of 6 are
// stimuli (2) plus filtering (4).
HttpServer::DeviceInformation device()
{
    HttpServer::DeviceInformation info;
    info.name = "Living room";
    info.manufacturer = "Verdane";
    info.model_name = "AVP-1";
    info.unique_device_identifier = uuid;
    info.capabilities = 6;
    return info;
}

HttpServer::DeviceInformation::Icon svg_icon()
{
    return {"/img/logo.svg", "/usr/share/logo.svg", "", 256, 256};
}

// The text of the first element named name, as a parser reads it back.
std::string read_back(const std::string& xml, const char* name)
{
    // The parser works in place: it decodes entities and writes terminators into the text. It
    // therefore needs a writable copy ending in a null character, and the nodes point into that
    // buffer, so results are copied out before it is destroyed.
    std::vector<char> buffer(xml.begin(), xml.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> doc;
    doc.parse<0>(buffer.data());
    // A stack of elements still to visit. Children are pushed in document order and taken from the
    // end, so a later sibling is visited before an earlier one; the names asked for here occur
    // once in the document, so the order does not matter to them.
    std::vector<rapidxml::xml_node<char>*> pending {doc.first_node()};
    while (!pending.empty()) {
        rapidxml::xml_node<char>* node = pending.back();
        pending.pop_back();
        if (std::string(node->name(), node->name_size()) == name) {
            return std::string(node->value(), node->value_size());
        }
        for (auto* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
            // Text is a child node too; only elements can carry the name or have children to
            // search.
            if (child->type() == rapidxml::node_element) {
                pending.push_back(child);
            }
        }
    }
    // Throwing keeps a missing element apart from an empty one, which returns "" as the
    // manufacturer does in the escaping test.
    throw std::runtime_error(std::string("no element ") + name);
}

// Printed as the XML library prints a document: one element per line,
// tabs for indentation, and a line feed after the root's line as well.
TEST(DeviceDescription, IsTheTemplateFilledAndPrintedWithTabs)
{
    HttpServer::DeviceInformation info = device();
    info.name = "A&B<";
    info.icons = {svg_icon()};
    // The port is build's second argument, and the type text comes from capabilities 6. Icon has
    // no depth field, so the 24 is supplied by build itself.
    EXPECT_EQ(build(info, 50051).xml,
        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:sorelns=\"urn:schemas-sorel-com:sorelio:2\">\n"
        "\t<specVersion>\n"
        "\t\t<major>1</major>\n"
        "\t\t<minor>0</minor>\n"
        "\t</specVersion>\n"
        "\t<device>\n"
        "\t\t<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>\n"
        "\t\t<friendlyName>A&amp;B&lt;</friendlyName>\n"
        "\t\t<manufacturer>Verdane</manufacturer>\n"
        "\t\t<modelName>AVP-1</modelName>\n"
        "\t\t<UDN>uuid:4d696e69-0000-4000-8000-00163e0c0a01</UDN>\n"
        "\t\t<sorelns:X_port>50051</sorelns:X_port>\n"
        "\t\t<sorelns:X_type>Stimuli;Filtering</sorelns:X_type>\n"
        "\t\t<iconList>\n"
        "\t\t\t<icon>\n"
        "\t\t\t\t<mimetype>image/svg+xml</mimetype>\n"
        "\t\t\t\t<width>256</width>\n"
        "\t\t\t\t<height>256</height>\n"
        "\t\t\t\t<depth>24</depth>\n"
        "\t\t\t\t<url>/img/logo.svg</url>\n"
        "\t\t\t</icon>\n"
        "\t\t</iconList>\n"
        "\t</device>\n"
        "</root>\n"
        "\n");
}

TEST(DeviceDescription, TextsAreEscapedOnceAndReadBackUnchanged)
{
    HttpServer::DeviceInformation info = device();
    // The name already contains "&amp;", whose ampersand must be escaped like any other, giving
    // "&amp;amp;". Decoding once then returns the original; text left as it was would read back as
    // a bare "&".
    info.name = "Tom's \"A&B\" <amp;> &amp;";
    info.manufacturer = "";
    const std::string xml = build(info, 0).xml;
    EXPECT_NE(xml.find("<friendlyName>Tom&apos;s &quot;A&amp;B&quot; &lt;amp;&gt; &amp;amp;</friendlyName>"),
        std::string::npos)
        << xml;
    EXPECT_EQ(read_back(xml, "friendlyName"), info.name);
    EXPECT_EQ(read_back(xml, "manufacturer"), "");
    EXPECT_EQ(read_back(xml, "sorelns:X_port"), "0");
    // The prefix "uuid:" has 5 characters and the UUID 36, which makes 41.
    EXPECT_EQ(read_back(xml, "UDN").size(), 41u);
}

// Names come from a file anyone with a shell on the unit can write, and
// from the controller: whatever their bytes, the description stays
// well-formed UTF-8 for a strict parser.
TEST(DeviceDescription, OutsideTextsKeepTheDocumentWellFormed)
{
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
    };
    // A byte that is not valid UTF-8 becomes U+FFFD (EF BF BD), while characters XML does not
    // allow are dropped: the escape sequence loses only its ESC byte and keeps "[31m". The "c" is
    // written as \x63 because a plain c would be read as another digit of the hex escape before
    // it. The nul case passes its length of 4, as the string would otherwise end at "a".
    const Case cases[] = {
        {"Latin-1 byte", "K\xfc\x63he", "K\xef\xbf\xbd\x63he"},
        {"terminal escape", "Lab\x1b[31m", "Lab[31m"},
        {"nul and bell", std::string("a\0b\x07", 4), "ab"},
        {"U+FFFF", "x\xef\xbf\xbf", "x"},
        {"only controls", "\x01\x02", ""},
        {"markup and UTF-8 stay", "Salle <\xc3\xa0> manger", "Salle <\xc3\xa0> manger"},
    };
    for (const Case& c : cases) {
        HttpServer::DeviceInformation info = device();
        info.name = c.name;
        info.manufacturer = c.name;
        info.model_name = c.name;
        info.icons = {{"/img/\x1blogo.svg", "/usr/share/logo.svg", "", 1, 1}};
        const std::string xml = build(info, 1).xml;
        const auto texts = sorel::testing::strict_texts(xml);
        ASSERT_TRUE(texts.has_value()) << c.what << ": " << xml;
        EXPECT_EQ(texts->at("friendlyName"), c.shown) << c.what;
        EXPECT_EQ(texts->at("manufacturer"), c.shown) << c.what;
        EXPECT_EQ(texts->at("modelName"), c.shown) << c.what;
        EXPECT_EQ(texts->at("url"), "/img/logo.svg") << c.what;
    }
}

TEST(DeviceDescription, TypeNamesTheCapabilityBits)
{
    // Only bits 1, 2 and 4 count. When none of them is set, as with 0 or 8, all three names are
    // listed; 8 | 2 still has a known bit and gives "Stimuli" alone.
    const std::vector<std::pair<int, std::string>> cases = {
        {6, "Stimuli;Filtering"},
        {1, "Recording"},
        {5, "Recording;Filtering"},
        {7, "Recording;Stimuli;Filtering"},
        {0, "Recording;Stimuli;Filtering"},
        {8, "Recording;Stimuli;Filtering"},
        {8 | 2, "Stimuli"},
    };
    for (const auto& [bits, text] : cases) {
        HttpServer::DeviceInformation info = device();
        info.capabilities = bits;
        EXPECT_EQ(read_back(build(info, 1).xml, "sorelns:X_type"), text) << "capabilities " << bits;
    }
}

TEST(DeviceDescription, ListsIconsAndTheRoutesTheyAreServedUnder)
{
    HttpServer::DeviceInformation info = device();
    // Without icons the element is left out altogether, unlike the case at the end of this test,
    // where icons are given but none can be served.
    EXPECT_EQ(build(info, 1).xml.find("iconList"), std::string::npos);

    info.icons = {
        svg_icon(),
        {"/img/blank", "/usr/share/no-extension", "x", 1, 1}, // listed with its whole path as extension
        {"/img/none", "/usr/share/none", "", 1, 1}, // nothing to serve: skipped
        {"/img/mem.png", "", "\x89PNG", 16, 16}, // served from memory
    };
    const services::description::Document document = build(info, 1);
    // Four icons go in and three routes come out, in the order given. The dots in the patterns are
    // escaped so that they match only a dot.
    ASSERT_EQ(document.icon_routes.size(), 3u);
    EXPECT_EQ(document.icon_routes[0].pattern, "^/img/logo\\.svg");
    EXPECT_EQ(document.icon_routes[1].pattern, "^/img/blank");
    EXPECT_EQ(document.icon_routes[2].pattern, "^/img/mem\\.png");
    // The type does not follow the url: this icon's url ends in ".png", but its path is empty, and
    // it is listed as text/plain.
    EXPECT_NE(document.xml.find("<mimetype>text/plain</mimetype>\n"
                                "\t\t\t\t<width>16</width>\n"
                                "\t\t\t\t<height>16</height>\n"
                                "\t\t\t\t<depth>24</depth>\n"
                                "\t\t\t\t<url>/img/mem.png</url>"),
        std::string::npos)
        << document.xml;
    EXPECT_EQ(document.xml.find("/img/none"), std::string::npos);

    info.icons = {{"/img/none", "/usr/share/none", "", 1, 1}};
    // The only icon is skipped, yet the list was not empty, so an empty iconList element is
    // written.
    EXPECT_NE(build(info, 1).xml.find("\t\t<iconList/>\n\t</device>"), std::string::npos);
}

TEST(DeviceDescription, IconContentComesFromItsFileOrItsData)
{
    // mkstemp replaces the X characters in place, so the name must be a writable array. It also
    // creates the file, which is closed here and filled through the stream below.
    char path[] = "/tmp/sorel-icon-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The explicit length (5 + 1 + 2 + 6 = 14) keeps the nul byte. With the line ending, it shows
    // that the content is returned byte for byte.
    const std::string bytes("<svg>\0\r\n</svg>", 14);
    std::ofstream(path, std::ios::binary) << bytes;

    // A path that is set wins over data; data is used only when the path is empty.
    EXPECT_EQ(services::description::icon_content({"/i.svg", path, "ignored", 1, 1}), bytes);
    EXPECT_EQ(services::description::icon_content({"/i.png", "", "data", 1, 1}), "data");
    std::remove(path);
    try {
        services::description::icon_content({"/i.svg", path, "", 1, 1});
        FAIL() << "a missing icon file";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "icon not found");
    }
}

} // namespace
