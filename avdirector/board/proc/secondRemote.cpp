// The second remote's file: a JSON object whose members hold the remote's
// codes as "0x" and hexadecimal digits.
#include "mcu_service.h"
#include "qelTrace.h"

#include <cctype>
#include <cjson/cJSON.h>
#include <cstdlib>
#include <cstring>

namespace {

// "0x" and at least one hexadecimal digit, of at most 32 bits; what follows
// the digits is ignored, so "0x1A # mute" still reads 0x1A.
bool scanHexCode(const char* text, unsigned& value)
{
    if (std::strncmp(text, "0x", 2) != 0 || std::isxdigit(static_cast<unsigned char>(text[2])) == 0) {
        return false;
    }
    const unsigned long parsed = std::strtoul(text + 2, nullptr, 16);
    if (parsed > 0xFFFF'FFFFUL) {
        return false;
    }
    value = static_cast<unsigned>(parsed);
    return true;
}

// The file's members, in the order they are read, with the result codes
// and texts of their failures.
struct Member {
    const char* key;
    unsigned SecondRemoteCodes::*field;
    int missing;
    const char* missingText;
    int unscannable;
    const char* unscannableText;
    const char* name; // in the line that reports the value found
};
constexpr Member kMembers[] = {
    {"RC-5 address", &SecondRemoteCodes::address, 6, "No address string.\n", 5, "Failed to parse address code.\n",
        "Address"},
    {"power toggle", &SecondRemoteCodes::powerToggle, 16, "No power string.\n", 15,
        "Failed to parse power toggle code.\n", "power toggle code"},
    {"mute toggle", &SecondRemoteCodes::muteToggle, 26, "No mute string.\n", 25,
        "Failed to parse mute toggle code.\n", "mute toggle code"},
    {"volume up", &SecondRemoteCodes::volumeUp, 36, "No volume up string.\n", 35,
        "Failed to parse volume up code.\n", "volume up code"},
    {"volume down", &SecondRemoteCodes::volumeDown, 36, "No volume down string.\n", 35,
        "Failed to parse volume down code.\n", "volume down code"},
};

// 0, or the member's result code for missing or unscannable.
int readHexMember(const cJSON* root, const Member& m, unsigned& value)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, m.key);
    if (item == nullptr) {
        qelTrace(qelTrace_ERROR, "%s", m.missingText);
        return m.missing;
    }
    // A member that is not a string is a value that does not scan.
    const char* text = cJSON_IsString(item) ? item->valuestring : nullptr;
    if (text == nullptr || !scanHexCode(text, value)) {
        qelTrace(qelTrace_ERROR, "%s", m.unscannableText);
        return m.unscannable;
    }
    qelTrace(qelTrace_CONSOLE, "RC-5 %s is found as 0x%x\n", m.name, value);
    return 0;
}

} // namespace

int parseSecondRemote(const char* text, SecondRemoteCodes& codes)
{
    cJSON* root = cJSON_Parse(text);
    if (root == nullptr) {
        qelTrace(qelTrace_ERROR, "Failed to parse json from second_remote.json.\n");
        return 4;
    }
    int err = 0;
    for (const Member& m : kMembers) {
        err = readHexMember(root, m, codes.*m.field);
        if (err != 0) {
            break;
        }
    }
    // The tree is released once, whatever became of the members.
    cJSON_Delete(root);
    return err;
}
