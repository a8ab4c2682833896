/*
 * Keeps one JSON document in step between a controller and its clients. Messages from both sides
 * are split into a verb and an optional JSON value, and their patches end in applyAndPublish,
 * which changes document_ one operation at a time and broadcasts what took effect. Client writes
 * to a few paths, and remote codes, first become console commands. Three flags gather the start-up
 * handshake, and maybeReplay answers once all of them are set. Nothing here takes a lock, so calls
 * into the service must not overlap.
 */
#include "mso_service.h"

#include "cjson_patch.h"
#include "console_limits.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>

namespace msoservice {

namespace {

constexpr unsigned kLenient = CJP_ADD_CREATES_PARENTS | CJP_REPLACE_MAY_ADD;
constexpr double kDefaultPowerOnVolume = -40.0;

// A message is a verb, optionally followed by one space and a JSON value.
struct Message {
    // Points into the text given to splitMessage, so a Message must not outlive that text.
    std::string_view verb;
    Json parameter;
    bool hasParameter = false;
};

Message splitMessage(std::string_view text)
{
    // Senders may end a message with its NUL or a line feed.
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    Message message;
    // Without a space, find gives npos and substr takes the whole text as the verb. "init null"
    // gives "init" and a JSON null item, which is not the same as a null parameter: that one, with
    // hasParameter set, means the text after the space did not parse.
    const size_t space = text.find(' ');
    message.verb = text.substr(0, space);
    if (space != std::string_view::npos) {
        message.hasParameter = true;
        message.parameter = parseJson(std::string(text.substr(space + 1)));
    }
    return message;
}

// Ten significant digits without trailing zeros: -40.0 becomes "-40" and -38.5 stays "-38.5".
std::string formatNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The returned text belongs to object and goes when object is deleted. Null stands for a missing
// member as well as for one that is not a string.
const char* memberString(const cJSON* object, const char* name)
{
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(member) ? member->valuestring : nullptr;
}

// Compares whole paths without regard to case: "/Volume" matches "/volume", but "/volume/x" does
// not, because the loop ends at the shorter text and the final comparison then sees '/' against
// NUL. A null path matches nothing.
bool samePath(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr) {
        return false;
    }
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

bool addsValue(const char* verb)
{
    return verb != nullptr && (std::string_view(verb) == "add" || std::string_view(verb) == "replace");
}

// The operation the clients get for op, decided before op is applied: the
// client applies it strictly, so a lenient "add" below missing objects goes
// out as an "add" of the first missing one (its value filled in from the
// document afterwards, named by fillFrom), and a "replace" of an absent
// member as an "add".
Json publishedForm(const cJSON* document, const cJSON* op, std::string& fillFrom)
{
    fillFrom.clear();
    const char* verb = memberString(op, "op");
    const char* path = memberString(op, "path");
    // Other operations, and a write to the whole document (the empty path), go out as plain
    // copies.
    if (!addsValue(verb) || path == nullptr || path[0] == '\0') {
        return Json(cJSON_Duplicate(op, true));
    }
    const std::string_view full = path;
    // Tries each parent path from the top, starting at 1 to step over the leading slash. For
    // "/cal/slots/2" in a document that holds only "/cal", the first parent is found and
    // "/cal/slots" is not, so the form becomes an "add" of "/cal/slots", still without a value.
    for (size_t slash = full.find('/', 1); slash != std::string_view::npos;
         slash = full.find('/', slash + 1)) {
        const std::string prefix(full.substr(0, slash));
        if (cjp_get(document, prefix.c_str()) == nullptr) {
            Json form(cJSON_CreateObject());
            cJSON_AddStringToObject(form.get(), "op", "add");
            cJSON_AddStringToObject(form.get(), "path", prefix.c_str());
            fillFrom = prefix;
            return form;
        }
    }
    // All parents exist at this point, so only the last member can be absent.
    Json form(cJSON_Duplicate(op, true));
    if (std::string_view(verb) == "replace" && cjp_get(document, path) == nullptr) {
        cJSON_ReplaceItemInObjectCaseSensitive(form.get(), "op", cJSON_CreateString("add"));
    }
    return form;
}

// What a client's write to a path the controller owns turns into.
struct ClientWrite {
    bool mapped = false;
    std::string command; // console command, or "" when the value is refused
    bool stored = true; // whether the service also keeps the value itself
};

// The client's string becomes the console command itself, so only 1 to 16 letters or digits pass:
// "h1" does, while "mv 0" fails on its space and cannot bring in a command with an argument.
bool isConsoleWord(const char* text)
{
    size_t length = 0;
    for (; text[length] != '\0'; ++length) {
        if (!std::isalnum(static_cast<unsigned char>(text[length]))) {
            return false;
        }
    }
    return length > 0 && length <= 16;
}

// Sets mapped first and clears it only for an unlisted path, so a value of the wrong type leaves
// command empty, which the caller takes as a refusal. The number -30.5 for "/volume" gives "mv
// -30.5"; the string "-30.5" is refused.
ClientWrite mapClientWrite(const char* path, const cJSON* value)
{
    ClientWrite write;
    write.mapped = true;
    if (samePath(path, "/volume")) {
        write.stored = false; // the controller writes the volume it set back
        if (cJSON_IsNumber(value) && std::isfinite(value->valuedouble)) {
            write.command = "mv " + formatNumber(value->valuedouble);
        }
    } else if (samePath(path, "/powerIsOn")) {
        write.stored = false; // the power state machine writes it back
        if (cJSON_IsBool(value)) {
            write.command = cJSON_IsTrue(value) ? "power on" : "power down";
        }
    } else if (samePath(path, "/muted")) {
        if (cJSON_IsBool(value)) {
            write.command = cJSON_IsTrue(value) ? "smute on" : "smute off";
        }
    } else if (samePath(path, "/input")) {
        if (cJSON_IsString(value) && isConsoleWord(value->valuestring)) {
            write.command = value->valuestring;
        }
    } else if (samePath(path, "/powerAction")) {
        if (cJSON_IsString(value) && std::string_view(value->valuestring) == "sleep") {
            write.command = "power sleep";
        }
    } else {
        write.mapped = false;
    }
    return write;
}

} // namespace

// config_ is declared before document_, so it is already filled when document_ copies from it. The
// parameter config has been moved from by then and must not be used here.
MsoService::MsoService(ServiceConfig config, ServiceOutput& output, EventLog& log)
    : config_(std::move(config))
    , output_(output)
    , log_(log)
    , document_(config_.document ? cJSON_Duplicate(config_.document.get(), true) : cJSON_CreateObject())
{
}

void MsoService::onQueueMessage(std::string_view text)
{
    Message message = splitMessage(text);
    // Only text that failed to parse stops here. A bare verb goes on with a null parameter, which
    // each handler refuses with its own note.
    if (message.hasParameter && message.parameter == nullptr) {
        log_.note("queue message with a parameter that is not JSON: " + std::string(message.verb));
        return;
    }
    if (message.verb == "init") {
        handleInit(message.parameter.get());
    } else if (message.verb == "changemso") {
        handleControllerChange(message.parameter.get());
    } else if (message.verb == "ircmd") {
        handleRemote(message.parameter.get());
    } else {
        log_.note("unknown queue message: " + std::string(message.verb));
    }
}

std::string MsoService::onClientMessage(std::string_view text)
{
    Message message = splitMessage(text);
    // Even a lone space after "getmso" counts as a parameter, and the request is then ignored.
    if (message.verb == "getmso" && !message.hasParameter) {
        return "mso " + printJson(document_.get());
    }
    if (message.verb == "changemso" && message.parameter != nullptr) {
        handleClientChange(message.parameter.get());
        return "";
    }
    log_.note("ignored client message: " + std::string(text.substr(0, 200)));
    return "";
}

void MsoService::handleInit(const cJSON* parameter)
{
    // True for the JSON null of "init null" but not for a missing parameter, which falls through
    // to the note. A repeated init merely sets its flag again.
    if (cJSON_IsNull(parameter)) {
        initNull_ = true;
    } else if (const char* subcmd = memberString(parameter, "subcmd");
               subcmd != nullptr && std::string_view(subcmd) == "powerOnVolReq") {
        powerOnVolumeRequested_ = true;
    } else {
        log_.note("init with an unknown parameter: " + printJson(parameter));
        return;
    }
    maybeReplay();
}

void MsoService::handleControllerChange(const cJSON* patch)
{
    if (!cJSON_IsArray(patch)) {
        log_.note("changemso without a patch array");
        return;
    }
    const size_t applied = applyAndPublish(patch);
    size_t index = 0;
    // Looks only at operations that took effect: when a patch stops at its third operation,
    // applied is 2 and a "/powerIsOn" further on does not count towards the handshake.
    for (const cJSON* op = patch->child; op != nullptr && index < applied; op = op->next, ++index) {
        if (samePath(memberString(op, "path"), "/powerIsOn")) {
            powerIsOnWritten_ = true;
        }
    }
    // Has to follow the patch, because the replay reads the volume and the mute state from the
    // document.
    maybeReplay();
}

// Sends mapped writes to the console as it meets them and collects the rest in kept, which is
// applied as one patch at the end, so clients get one update. A refused value drops its own
// operation and the others go on.
void MsoService::handleClientChange(const cJSON* patch)
{
    if (!cJSON_IsArray(patch)) {
        log_.note("client changemso without a patch array");
        return;
    }
    Json kept(cJSON_CreateArray());
    for (const cJSON* op = patch->child; op != nullptr; op = op->next) {
        const char* verb = memberString(op, "op");
        const char* path = memberString(op, "path");
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(op, "value");
        if (verb != nullptr && path != nullptr && value != nullptr
            && (std::string_view(verb) == "add" || std::string_view(verb) == "replace")) {
            const ClientWrite write = mapClientWrite(path, value);
            if (write.mapped) {
                if (write.command.empty()) {
                    log_.note(std::string("refused client write of ") + path + ": " + printJson(value));
                    continue;
                }
                console(write.command);
                if (!write.stored) {
                    continue;
                }
            }
        }
        // Copied because op is still linked into the caller's array, and a cJSON item can sit in
        // only one list.
        cJSON_AddItemToArray(kept.get(), cJSON_Duplicate(op, true));
    }
    if (cJSON_GetArraySize(kept.get()) > 0) {
        applyAndPublish(kept.get());
    }
}

void MsoService::handleRemote(const cJSON* events)
{
    if (!cJSON_IsArray(events)) {
        log_.note("ircmd without an event array");
        return;
    }
    for (const cJSON* event = events->child; event != nullptr; event = event->next) {
        const cJSON* code = cJSON_GetObjectItemCaseSensitive(event, "code");
        // valueint drops the fraction, so without this check a code of 6.5 would run as 6.
        if (!cJSON_IsNumber(code) || code->valuedouble != std::floor(code->valuedouble)) {
            log_.note("ircmd event without a whole code: " + printJson(event));
            continue;
        }
        runRemoteAction(code->valueint);
    }
}

void MsoService::runRemoteAction(int code)
{
    const auto entry = config_.remote.find(code);
    if (entry == config_.remote.end()) {
        log_.note("no console command for remote command " + std::to_string(code));
        return;
    }
    const std::string& action = entry->second;
    // The step is added to the document's volume and the result is not stored here; the document
    // follows when the controller writes it back. With -40 in the document and a step of 0.5,
    // "volume up" sends "mv -39.5".
    if (action == "volume up" || action == "volume down") {
        const double step = action == "volume up" ? config_.volumeStep : -config_.volumeStep;
        console("mv " + formatNumber(currentVolume() + step));
    } else if (action == "mute on" || action == "mute off" || action == "mute toggle") {
        const bool mute = action == "mute toggle" ? !isTrue("/muted") : action == "mute on";
        console(mute ? "smute on" : "smute off");
        // Stored at once so that the next "mute toggle" starts from the new state. A missing
        // "/muted" counts as not muted, so the first toggle mutes.
        store("/muted", Json(cJSON_CreateBool(mute)));
    } else if (action == "power toggle") {
        console(isTrue("/powerIsOn") ? "power down" : "power on");
    } else {
        // Any other action is already a console command, such as "power on" or "h1".
        console(action);
    }
}

void MsoService::maybeReplay()
{
    if (!initNull_ || !powerOnVolumeRequested_ || !powerIsOnWritten_) {
        return;
    }
    // Cleared before replaying, so the next replay waits for all three signals again.
    initNull_ = powerOnVolumeRequested_ = powerIsOnWritten_ = false;
    log_.note("start-up replay");
    console("mv " + formatNumber(powerOnVolume()));
    for (const std::string& command : config_.replay) {
        console(command);
    }
    console(isTrue("/muted") ? "smute on" : "smute off");
    console("init complete");
}

size_t MsoService::applyAndPublish(const cJSON* patch)
{
    Json update(cJSON_CreateArray());
    size_t applied = 0;
    for (const cJSON* op = patch->child; op != nullptr; op = op->next) {
        std::string fillFrom;
        Json form = publishedForm(document_.get(), op, fillFrom);
        // The call gets the address of the root pointer and may change it, so ownership is given
        // up beforehand and whatever root it leaves is taken back, after a failure too.
        cJSON* document = document_.release();
        // Only adding is lenient; the other operations must meet the same
        // document on the clients' side to do the same there.
        const unsigned flags = addsValue(memberString(op, "op")) ? kLenient : unsigned {CJP_STRICT};
        const cjp_status status = cjp_apply_operation(&document, op, flags);
        document_.reset(document);
        if (status != CJP_OK) {
            // The count of applied operations is also the zero-based index of the one that failed.
            // Those before it stay applied and are still broadcast; those after it are not tried.
            log_.note("change stopped at operation " + std::to_string(applied) + " ("
                + cjp_status_text(status) + "): " + printJson(op));
            break;
        }
        ++applied;
        // Copies the whole subtree under the first created object, before later operations change
        // it. Adding 5 at "/cal/slots/2/x" when only "/cal" exists publishes an "add" of
        // "/cal/slots" with the value {"2":{"x":5}}.
        if (!fillFrom.empty()) {
            cJSON_AddItemToObject(
                form.get(), "value", cJSON_Duplicate(cjp_get(document_.get(), fillFrom.c_str()), true));
        }
        cJSON_AddItemToArray(update.get(), form.release());
    }
    if (applied > 0) {
        output_.broadcast("msoupdate " + printJson(update.get()));
    }
    return applied;
}

// Wraps the value in a one-operation patch so that clients hear of the change as well. "add" also
// overwrites an existing member, so it serves both cases. Ownership passes from value to op and
// then to patch, which frees them all.
void MsoService::store(const char* path, Json value)
{
    Json patch(cJSON_CreateArray());
    cJSON* op = cJSON_CreateObject();
    cJSON_AddStringToObject(op, "op", "add");
    cJSON_AddStringToObject(op, "path", path);
    cJSON_AddItemToObject(op, "value", value.release());
    cJSON_AddItemToArray(patch.get(), op);
    applyAndPublish(patch.get());
}

// The configured volume wins, then a number at "/volume" in the document, then
// kDefaultPowerOnVolume.
double MsoService::powerOnVolume() const
{
    if (config_.powerOnVolume) {
        return *config_.powerOnVolume;
    }
    const cJSON* volume = cjp_get(document_.get(), "/volume");
    return cJSON_IsNumber(volume) ? volume->valuedouble : kDefaultPowerOnVolume;
}

double MsoService::currentVolume() const
{
    const cJSON* volume = cjp_get(document_.get(), "/volume");
    // Without a number in the document this ends at the configured volume or the default, so a
    // volume step has a starting point.
    return cJSON_IsNumber(volume) ? volume->valuedouble : powerOnVolume();
}

// A missing path or a value that is not a boolean counts as false.
bool MsoService::isTrue(const char* path) const
{
    return cJSON_IsTrue(cjp_get(document_.get(), path));
}

// Every command goes through here, which keeps the length limit that ServiceOutput::sendConsole
// states. A longer one is dropped with a note, and the caller is not told.
void MsoService::console(const std::string& command)
{
    if (command.size() > kMaxConsoleCommand) {
        log_.note("console command longer than " + std::to_string(kMaxConsoleCommand) + " bytes not sent");
        return;
    }
    output_.sendConsole(command);
}

} // namespace msoservice
