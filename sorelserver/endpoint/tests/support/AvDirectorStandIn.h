// A small stand-in for avDirector's side of the two queues the room-
// correction server talks to, for tests inside the sandbox.
//
// It creates /mq__console (100 messages of 1024 bytes) and reads it on a
// thread of its own, keeping every message with its priority and arrival
// time. It checks the "sorelx" coefficient blocks as the QDM module would
// (tag, count, offset, length) and recomputes the XOR checksum that each
// "xfir" and "xiir" command states over the blocks before it. It creates
// /mq__SorelConfiguration with the system's default attributes and answers
// "calibration info" there with its listening-mode text ("lm 7.1.4"),
// without a NUL, at priority 1, unless it is told to stay silent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mqueue.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

struct ConsoleMessage {
    std::string bytes;
    unsigned priority = 0;
    std::chrono::steady_clock::time_point arrival;

    bool isBlock() const { return bytes.starts_with(std::string_view("sorelx\0", 7)); }
};

// What a checksum command stated against what had arrived since the
// previous one.
struct ChecksumCheck {
    std::string command; // "xfir" or "xiir"
    unsigned stated = 0; // the checksum in the command
    unsigned recomputed = 0; // XOR of the coefficient bytes received
    unsigned long statedCount = 0;
    unsigned long receivedCount = 0; // coefficients received in blocks
};

class AvDirectorStandIn {
public:
    struct Options {
        bool createReplyQueue = true;
        std::string layout = "lm 7.1.4";
        bool answer = true;
    };

    AvDirectorStandIn();
    explicit AvDirectorStandIn(Options options);
    // Stops the reader and removes both queues.
    ~AvDirectorStandIn();
    AvDirectorStandIn(const AvDirectorStandIn&) = delete;
    AvDirectorStandIn& operator=(const AvDirectorStandIn&) = delete;

    void setLayout(const std::string& layout);
    void setAnswering(bool answer);

    // Puts a message on /mq__SorelConfiguration now, as a reply nobody
    // asked for.
    void postReply(const std::string& text);

    // Returns once every message sent before the call has been read.
    void sync();

    // The messages read so far, removed from the record.
    std::vector<ConsoleMessage> takeMessages();
    // Only the text of each message (a block as its whole bytes).
    std::vector<std::string> takeTexts();

    std::vector<ChecksumCheck> takeChecksumChecks();
    // Faults found in blocks and checksum commands, as readable lines.
    std::vector<std::string> takeFaults();

private:
    void run();
    void handle(const std::string& bytes);
    void checkBlock(const std::string& bytes);
    void checkChecksumCommand(const std::string& text);
    void answerCalibrationInfo();

    Options options_;
    mqd_t console_;
    mqd_t replies_;
    std::thread reader_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ConsoleMessage> messages_;
    std::vector<ChecksumCheck> checks_;
    std::vector<std::string> faults_;
    std::vector<std::uint8_t> pendingCoefficients_;
    std::uint64_t syncsSeen_ = 0;
    std::uint64_t syncsSent_ = 0;
};

} // namespace standin
