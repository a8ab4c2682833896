/*
 * Plays a packet module whose answers take two reads, one for the length and one for the bytes.
 * lengthRead_ remembers which read comes next and is true only while answers_ has a front entry,
 * so the code that pops the entry also clears the flag. Packets are logged and counted but never
 * choose an answer; the queue alone does.
 */
#include "ModuleTransport.h"

#include "Hex.h"
#include "Numbers.h"

#include <algorithm>

namespace boardsim {

ModuleTransport::ModuleTransport(const DeviceSite& site)
    : board_(site.board)
    , name_(site.name)
{
}

void ModuleTransport::note(const std::string& text)
{
    board_.log().add("note " + name_ + ": " + text);
}

std::size_t ModuleTransport::write(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) {
        return 0;
    }
    if (lengthRead_) {
        note("answer of " + std::to_string(answers_.front().size()) + " bytes dropped unread");
        answers_.pop_front();
        lengthRead_ = false;
    }
    ++packets_;
    const std::span<const std::uint8_t> body = bytes.subspan(1);
    std::string text = "packet of " + std::to_string(body.size()) + " bytes [" + hexBytes(body) + "]";
    // A mismatch is only noted: a length byte of 5 before 3 bytes logs a 3-byte packet and the 5,
    // and the write is still taken whole.
    if (bytes[0] != body.size()) {
        text += ", but its length byte says " + std::to_string(bytes[0]);
    }
    note(text);
    return bytes.size();
}

void ModuleTransport::read(std::span<std::uint8_t> out)
{
    if (out.empty()) {
        return;
    }
    if (!lengthRead_) {
        // The cast loses nothing because command() refuses answers above 255 bytes.
        out[0] = answers_.empty() ? 0 : static_cast<std::uint8_t>(answers_.front().size());
        // An empty answer is over once its length is known.
        if (!answers_.empty() && answers_.front().empty()) {
            answers_.pop_front();
        } else {
            lengthRead_ = !answers_.empty();
        }
        return;
    }
    const std::vector<std::uint8_t>& answer = answers_.front();
    // A short read takes the start of the answer and the pop discards the rest; a longer one
    // leaves the end of out untouched.
    std::copy_n(answer.begin(), std::min(answer.size(), out.size()), out.begin());
    answers_.pop_front();
    lengthRead_ = false;
}

CommandResult ModuleTransport::command(std::span<const std::string> args)
{
    if (auto done = nak_.command(args)) {
        return *done;
    }
    if (!args.empty() && args[0] == "answer") {
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!parseBytes(args.subspan(1), bytes, error)) {
            return CommandResult::fail(error);
        }
        if (bytes.size() > 0xFF) {
            return CommandResult::fail("an answer holds at most 255 bytes");
        }
        answers_.push_back(std::move(bytes));
        return CommandResult::done();
    }
    return CommandResult::fail(std::string("commands: answer [BYTE...], ") + ChosenNak::kUsage);
}

std::string ModuleTransport::describe() const
{
    return std::to_string(packets_) + " packets, " + std::to_string(answers_.size()) + " answers queued";
}

} // namespace boardsim
