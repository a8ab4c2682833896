/*
 * Carries out I2C transfers against the device models, keeps the table of SPI nodes and moves
 * simulated time. A transfer first checks for a hang fault, then runs its messages in order,
 * finding the devices for each address from the root of the bus, and stops at the first one
 * refused. Text gathered along the way becomes one log line at the end, and the outcome gives the
 * caller the errno and delay.
 */
#include "Board.h"

#include "Hex.h"

#include <algorithm>
#include <cerrno>

namespace boardsim {

// Members are built in declaration order, so clock_ and log_ must stay declared ahead of the
// members that take references to them here.
Board::Board()
    : log_(clock_)
    , gpio_(log_, clock_)
    , nets_(log_)
{
}

namespace {

// "W[86 00 00 C9 36]", "R[C9 36]", or "W(5)" for a message that never got
// past its address.
std::string describeMessage(const I2cMessage& m, std::uint16_t firstAddress, bool sent)
{
    std::string out;
    // Only an address that differs from the transfer's first one is shown, since the log line
    // already opens with that.
    if (m.address != firstAddress) {
        out += hexByte(m.address) + ":";
    }
    out += m.read ? "R" : "W";
    if (!sent) {
        return out + "(" + std::to_string(m.read ? m.length : m.data.size()) + ")";
    }
    return out + "[" + hexBytes(m.data) + "]";
}

} // namespace

I2cOutcome Board::i2cTransfer(int bus, std::span<I2cMessage> messages)
{
    if (messages.empty()) {
        return {EINVAL, 0};
    }
    const std::uint16_t first = messages.front().address;
    std::string text = "i2c " + std::to_string(bus) + " " + hexByte(first);

    // A hung device holds the bus until the adapter's time-out: nothing of
    // the transfer reaches any device.
    for (const I2cMessage& m : messages) {
        // All messages are checked before any device sees a start, so a hang on the second address
        // also keeps the first message from its device.
        if (const auto ms = faults_.take(bus, static_cast<std::uint8_t>(m.address), I2cFaults::Kind::Hang)) {
            for (const I2cMessage& each : messages) {
                text += " " + describeMessage(each, first, false);
            }
            log_.add(text + " timeout (hang " + std::to_string(*ms) + " ms)");
            return {ETIMEDOUT, static_cast<Micros>(*ms) * kMillisecond};
        }
    }

    I2cOutcome outcome;
    std::string result = "ok";
    std::vector<I2cDevice*> involved;
    for (I2cMessage& m : messages) {
        const auto addr = static_cast<std::uint8_t>(m.address);
        std::vector<I2cDevice*> listening;
        // An injected NAK leaves the listening list empty, so it takes the same ENXIO path as an
        // address where no device answers.
        if (!faults_.take(bus, addr, I2cFaults::Kind::Nak)) {
            std::vector<I2cDevice*> reachable;
            buses_[bus].root.reachable(addr, reachable);
            for (I2cDevice* d : reachable) {
                if (d->start(m.read)) {
                    listening.push_back(d);
                    // A device addressed by several messages is listed once, so it gets a single
                    // stop() after the last of them.
                    if (std::find(involved.begin(), involved.end(), d) == involved.end()) {
                        involved.push_back(d);
                    }
                }
            }
        }
        if (listening.size() > 1) {
            // Two open switch channels onto the same address: the wire still
            // works (open drain), but the board is not meant to do it.
            log_.add("collision on i2c " + std::to_string(bus) + " at " + hexByte(addr) + ": "
                + std::to_string(listening.size()) + " devices answer");
        }
        if (listening.empty()) {
            text += " " + describeMessage(m, first, false);
            result = "nak";
            outcome.error = ENXIO;
            break;
        }
        if (!m.read) {
            std::size_t acked = 0;
            for (I2cDevice* d : listening) {
                // A byte counts as acknowledged if any listener took it, hence the maximum. An
                // empty write passes with zero.
                acked = std::max(acked, d->write(m.data));
            }
            if (acked < m.data.size()) {
                // The byte that was refused went out too.
                I2cMessage sent = m;
                // With 2 of 5 bytes accepted, the log shows three bytes and "nak on byte 2",
                // counting from zero.
                sent.data.resize(acked + 1);
                text += " " + describeMessage(sent, first, true);
                result = "nak on byte " + std::to_string(acked);
                outcome.error = EIO;
                break;
            }
        } else {
            m.data.assign(m.length, 0xFF);
            std::vector<std::uint8_t> driven(m.length);
            for (I2cDevice* d : listening) {
                // Refilled for each device, so bytes it leaves untouched read as a released, high
                // line and do not disturb the AND below.
                std::fill(driven.begin(), driven.end(), 0xFF);
                d->read(driven);
                for (std::size_t i = 0; i < driven.size(); ++i) {
                    // A low bit from any device wins, as on an open-drain wire: 0xF0 and 0x3C give
                    // 0x30.
                    m.data[i] &= driven[i];
                }
            }
            m.delivered = m.length;
            if (const auto n = faults_.take(bus, addr, I2cFaults::Kind::Short)) {
                // The devices were already asked for the full length; only the result is cut. A
                // fault of 10 on a 4-byte read delivers 4.
                m.delivered = static_cast<std::uint16_t>(std::min<std::uint32_t>(*n, m.length));
                std::fill(m.data.begin() + m.delivered, m.data.end(), 0xFF);
                result = "ok (short read of " + std::to_string(m.delivered) + ")";
            }
        }
        text += " " + describeMessage(m, first, true);
    }
    // Reached after a refused message too, so each device that accepted a start also sees the
    // stop.
    for (I2cDevice* d : involved) {
        d->stop();
    }
    log_.add(text + " " + result);
    return outcome;
}

bool Board::attachSpi(int bus, int cs, std::unique_ptr<SpiDevice> device)
{
    // If the bus and chip select are taken, the existing node stays, the result is false and the
    // device passed in is destroyed.
    return spi_.emplace(std::make_pair(bus, cs), SpiNode {SpiSettings {}, std::move(device)}).second;
}

bool Board::detachSpi(int bus, int cs)
{
    return spi_.erase({bus, cs}) > 0;
}

SpiNode* Board::spiNode(int bus, int cs)
{
    const auto it = spi_.find({bus, cs});
    // The pointer stays valid while other nodes come and go, until this one is detached.
    return it == spi_.end() ? nullptr : &it->second;
}

void Board::advance(Micros by)
{
    // The clock moves first, so that timers falling due within the step are run against the new
    // time.
    clock_.advance(by);
    timers_.runDue(clock_.now());
}

} // namespace boardsim
