/*
 * Writes a log of one compact JSON object per line to a file or standard output. message() wraps
 * plain text as a field object and passes it to record(), which stamps the time, moves the fields
 * into a new line object and prints it. Callers on several threads share the output stream under
 * one lock.
 */
#include "event_log.h"

#include <cstdlib>
#include <stdexcept>

namespace msoservice {

EventLog::EventLog(const std::string& path)
    : out_(path.empty() ? stdout : std::fopen(path.c_str(), "w"))
    , ownsFile_(!path.empty())
    , start_(std::chrono::steady_clock::now())
{
    if (out_ == nullptr) {
        throw std::runtime_error("cannot open the log file " + path);
    }
}

EventLog::~EventLog()
{
    if (ownsFile_) {
        std::fclose(out_);
    }
}

void EventLog::message(const char* event, std::string_view text)
{
    cJSON* fields = cJSON_CreateObject();
    // cJSON strings end at a NUL byte; the log is for reading, so such a
    // byte is shown as a replacement character rather than cutting the text.
    std::string copy(text);
    for (char& c : copy) {
        if (c == '\0') {
            c = '?';
        }
    }
    cJSON_AddStringToObject(fields, "text", copy.c_str());
    record(event, fields);
}

void EventLog::record(const char* event, cJSON* fields)
{
    const double ms
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    cJSON* line = cJSON_CreateObject();
    // Cut, not rounded, to tenths: 12.57 ms becomes 125 and is written as 12.5.
    cJSON_AddNumberToObject(line, "t", static_cast<double>(static_cast<long long>(ms * 10)) / 10);
    cJSON_AddStringToObject(line, "event", event);
    if (fields != nullptr) {
        // Detaching the first child until none is left keeps the fields' order and leaves an empty
        // object to delete.
        while (cJSON* field = fields->child) {
            cJSON_DetachItemViaPointer(fields, field);
            const std::string name = field->string != nullptr ? field->string : "";
            cJSON_AddItemToObject(line, name.c_str(), field);
        }
        cJSON_Delete(fields);
    }
    char* text = cJSON_PrintUnformatted(line);
    cJSON_Delete(line);
    if (text == nullptr) {
        return;
    }
    // Held across text, newline and flush so that lines never interleave.
    const std::lock_guard<std::mutex> guard(lock_);
    std::fputs(text, out_);
    std::fputc('\n', out_);
    std::fflush(out_);
    cJSON_free(text);
}

} // namespace msoservice
