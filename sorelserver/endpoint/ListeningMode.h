// The controller's listening mode ("7.1.4", "5.1.2h") turned into the
// ordered speaker list of the speaker record: the main speakers, then the
// height speakers, then the subwoofers, each taken from the controller's
// catalogue of 32 speaker identifiers.
#pragma once

#include "endpoint/SorelInfo.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// One row of the controller's speaker catalogue.
struct SpeakerEntry {
    const char* long_name;
    const char* short_name; // the controller's channel token
    const char* group_label;
    int group; // 65536 marks a subwoofer for the channel topology
    int type; // 1 LARGE_SPEAKER or 4 SUBWOOFER_SPEAKER
};

inline constexpr int kSpeakerCatalogueSize = 32;

// The catalogue row of a speaker identifier; an identifier outside 0 to 31
// is logged and answered with "??" names, group 4 and type 1.
SpeakerEntry paf2text(int id);

// The listening mode as read by "%d.%d.%d%c": what is missing keeps 0 for
// the counts and a space for the suffix.
struct ListeningMode {
    int mains = 0;
    int subs = 0;
    int heights = 0;
    char suffix = ' ';
};

ListeningMode parseListeningMode(const char* text);

// Appends the subwoofers of a count of 0 to 5; any other count gives two,
// after an ERROR line.
void addSubs(int subs, std::vector<int>& ids);

// The speaker identifiers of a mode, in the record's order.
std::vector<int> layoutSpeakerIds(const ListeningMode& mode);

// Reads one value of the controller state, printed as JSON; nullopt when
// the state does not hold it.
using ControllerStateReader = std::function<std::optional<std::string>(const std::string& path)>;

// The reader the server uses: the controller-state client.
std::optional<std::string> readControllerState(const std::string& path);

} // namespace qel

// Replaces the speaker layout of the record (names, types, groups and short
// names) by the one of a listening mode. Height speakers whose group the
// controller state marks as Dolby ("/speakers/groups/<label>/size" is the
// JSON string "d") become DOLBY_ATMOS_SPEAKER with " (Dolby enabled)" after
// their name. The overload without a reader asks the controller-state
// client.
void convert_lm_string_to_SorelInfo(
    const char* text, qel_sorel_info_s& record, const qel::ControllerStateReader& readState);
void convert_lm_string_to_SorelInfo(const char* text, qel_sorel_info_s& record);

namespace qel {

// The listening mode carried by a controller reply: the text after "lm "
// up to the first space, at most 15 characters. nullopt when the reply
// does not begin with "lm ".
std::optional<std::string> listeningModeOfReply(std::string_view reply);

} // namespace qel
