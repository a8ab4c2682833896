// An in-process board for model and kernel tests: control commands, I2C
// transfers as the adapter sees them, and the log's texts.
#pragma once

#include "Board.h"
#include "Commands.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim::test {

inline I2cMessage W(std::uint16_t address, std::vector<std::uint8_t> bytes)
{
    I2cMessage m;
    m.address = address;
    m.data = std::move(bytes);
    return m;
}

inline I2cMessage R(std::uint16_t address, std::uint16_t length)
{
    I2cMessage m;
    m.address = address;
    m.read = true;
    m.length = length;
    return m;
}

class BoardFixture : public ::testing::Test {
protected:
    void cmd(const std::string& line)
    {
        const CommandResult r = commands.run(line);
        ASSERT_TRUE(r.ok) << line << ": " << r.error;
    }
    std::vector<std::string> out(const std::string& line)
    {
        const CommandResult r = commands.run(line);
        EXPECT_TRUE(r.ok) << line << ": " << r.error;
        return r.lines;
    }
    // Runs one transfer and returns the errno (0 on success).
    int xfer(int bus, std::vector<I2cMessage>& messages) { return board.i2cTransfer(bus, messages).error; }
    // The bytes of a register read: write the register, read n.
    std::vector<std::uint8_t> readRegs(int bus, std::uint16_t addr, std::uint8_t reg, std::uint16_t n)
    {
        std::vector<I2cMessage> m {W(addr, {reg}), R(addr, n)};
        EXPECT_EQ(xfer(bus, m), 0);
        return m[1].data;
    }
    void writeRegs(int bus, std::uint16_t addr, std::vector<std::uint8_t> bytes)
    {
        std::vector<I2cMessage> m {W(addr, std::move(bytes))};
        EXPECT_EQ(xfer(bus, m), 0);
    }
    std::vector<std::string> logTexts(std::string_view prefix = {})
    {
        std::vector<std::string> texts;
        for (const LogEntry& e : board.log().since(0)) {
            if (e.text.compare(0, prefix.size(), prefix) == 0) {
                texts.push_back(e.text);
            }
        }
        return texts;
    }

    Board board;
    Commands commands {board};
};

} // namespace boardsim::test
