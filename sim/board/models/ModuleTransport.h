// An add-on module behind the byte-packet transport: it takes packets
// [n][n bytes] (each noted in the log, with a note when n is not the
// count that followed) and answers from a script. "answer BYTE..." queues
// an answer ("answer" alone an empty one): a read then gives the first
// queued answer's length in its first byte, and the next read the answer's
// bytes. A packet that arrives while an answer's length was read but not
// its bytes drops that answer (noted). Without a queued answer the length
// reads 0. "nak-transfer N|off" as in ChosenNak.h.
#pragma once

#include "Board.h"
#include "ChosenNak.h"
#include "DeviceSite.h"
#include "I2cDevice.h"

#include <deque>
#include <vector>

namespace boardsim {

class ModuleTransport : public I2cDevice {
public:
    explicit ModuleTransport(const DeviceSite& site);
    std::string_view model() const override { return "module-transport"; }
    bool start(bool read) override
    {
        (void)read;
        return nak_.answers(true);
    }
    std::size_t write(std::span<const std::uint8_t> bytes) override;
    void read(std::span<std::uint8_t> out) override;
    void stop() override { nak_.stopped(); }
    CommandResult command(std::span<const std::string> args) override;
    std::string describe() const override;

private:
    void note(const std::string& text);

    Board& board_;
    std::string name_;
    std::deque<std::vector<std::uint8_t>> answers_;
    bool lengthRead_ = false;
    std::size_t packets_ = 0;
    ChosenNak nak_;
};

} // namespace boardsim
