// The controller's room-correction words as a program on the simulated
// board, inside the sandbox: commands posted on /mq__console, what reaches
// the QDM model (its log), what the controller puts on /mq__mso and on the
// reply queue /mq__SorelConfiguration, and what it prints.
#include "BoardSimProcess.h"
#include "ChildProcess.h"
#include "Hex.h"
#include "QueueMessages.h"
#include "TempDir.h"
#include "sorelTest.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

constexpr char kConsole[] = "/mq__console";
constexpr char kMso[] = "/mq__mso";
constexpr char kReplyQueue[] = "/mq__SorelConfiguration";
// start() waits for this line as the first sign that the controller has come up.
const std::string kEntered = "Watchdog is enabled at 20 seconds.";
// The blank at the end belongs to the prefix: what follows it in a log line is the quoted command,
// opening quote first, as unquote() expects.
const std::string kCommandNote = "note i2c 2 0x29: command ";

// The value goes in as raw JSON, so a string has to bring its own quotes: "\"off\"" for a text,
// but "true" or "3" as they are. The tests compare whole messages as text, so the order of the
// keys and the lack of blanks matter.
std::string patch(const std::string& op, const std::string& path, const std::string& value)
{
    return "changemso [{\"op\":\"" + op + "\",\"path\":\"" + path + "\",\"value\":" + value + "}]";
}

const std::string kToolConnected = patch("add", "/cal/caltoolconnected", "true");
const std::string kToolDisconnected = patch("add", "/cal/caltoolconnected", "false");
const std::string kMismatch = patch("replace", "/cal/speakerConfigMismatch", "true");
const std::string kNoMismatch = patch("replace", "/cal/speakerConfigMismatch", "false");

// The model's quoting of command bytes undone.
Bytes unquote(const std::string& quoted)
{
    Bytes out;
    // Starts at 1 and stops before the last character, which leaves out the two enclosing quotes.
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] != '\\') {
            out.push_back(static_cast<std::uint8_t>(quoted[i]));
            continue;
        }
        // Steps over the backslash to the letter that says which escape it is.
        const char c = quoted[++i];
        // One zero byte, whatever follows: a digit after it is a character of the command and not
        // part of an octal number.
        if (c == '0') {
            out.push_back(0);
        } else if (c == 'n') {
            out.push_back('\n');
        } else if (c == 'x') {
            // Takes exactly two hex digits and skips them, so that a digit after the escape is
            // read as a character of its own.
            out.push_back(static_cast<std::uint8_t>(std::stoi(quoted.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            // An escaped quote or backslash stands for itself.
            out.push_back(static_cast<std::uint8_t>(c));
        }
    }
    return out;
}

std::string text(const Bytes& bytes)
{
    // Built from the iterator range, so zero bytes inside a command are kept and do not end the
    // string.
    return {bytes.begin(), bytes.end()};
}

Bytes bytesOf(const std::string& s)
{
    return {s.begin(), s.end()};
}

// The blob rule of the checks: byte i is i * i mod 251.
Bytes squaresBlob(std::size_t size)
{
    Bytes blob(size);
    for (std::size_t i = 0; i < size; ++i) {
        // 251 keeps the values within a byte and does not divide 1024, so neighbouring chunks
        // differ: byte 0 is 0, while byte 1024 is 20 * 20 mod 251 = 149. A chunk sent twice or put
        // in the wrong place therefore shows when the blobs are compared.
        blob[i] = static_cast<std::uint8_t>((i * i) % 251);
    }
    return blob;
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    // The stream is closed on return, so the bytes are in the file before a test posts the word
    // that reads it. Truncation drops the rest of a longer file of the same name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string hex32(std::uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", value);
    return buf;
}

// The check value of a blob: the XOR of each chunk's whole 32-bit
// little-endian words.
std::uint32_t blobCheck(const Bytes& blob)
{
    std::uint32_t check = 0;
    for (std::size_t chunk = 0; chunk < blob.size(); chunk += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, blob.size() - chunk);
        // Since 1024 is a multiple of 4, bytes can be left over in the last chunk alone. A blob of
        // 1030 bytes ends with a chunk of 6: one word is counted and the last two bytes are not.
        for (std::size_t w = 0; w < n / 4; ++w) {
            const std::uint8_t* b = &blob[chunk + 4 * w];
            check ^= static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8)
                | (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        }
    }
    return check;
}

std::vector<std::string> unitBoard()
{
    std::vector<std::string> commands = boardsim::BoardSimProcess::boardFile("unit");
    // Added after the unit's own lines. The module is up at once, and its version is the one that
    // the "ver" word later prints as "QDM 160 v151".
    commands.emplace_back("device 2 0x29 boot-time 0");
    commands.emplace_back("device 2 0x29 version 160 151");
    return commands;
}

// Runs the controller as a child process against a simulated board. A test calls start(), posts
// words, ends the run with finish() and then looks at the queues and the model's log; both outlive
// the controller, so the results can be read after it has exited.
class SorelTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Queues stay in the kernel until they are unlinked, so one left by an earlier run could
        // still hold its messages. The console queue is made here, before the controller starts,
        // because the tests post to it.
        mq_unlink(kMso);
        mq_unlink(kReplyQueue);
        _console = createFreshQueue(kConsole, 100, 1024);
        ASSERT_NE(_console, static_cast<mqd_t>(-1)) << std::strerror(errno);
    }
    void TearDown() override
    {
        mq_close(_console);
        for (const char* q : {kConsole, kMso, kReplyQueue}) {
            mq_unlink(q);
        }
    }

    // Starts the controller on the simulated board in the power state
    // `powerState`, without the controller-state service's handshake.
    void start(const char* powerState = "ON")
    {
        // The child takes its environment when it is created, so the variables are set just before
        // that and removed straight after; they do not reach other children such as the
        // self-test's probe.
        setenv("VERDANE_BOARD_SIM", board.seamSocket().c_str(), 1);
        setenv("VERDANE_TEST_POWER_STATE", powerState, 1);
        _controller = std::make_unique<ChildProcess>(std::vector<std::string> {AVDIRECTOR});
        unsetenv("VERDANE_BOARD_SIM");
        unsetenv("VERDANE_TEST_POWER_STATE");
        ASSERT_TRUE(_controller->waitForOutput(kEntered, 10s));
        ASSERT_TRUE(_controller->waitForOutput("Text Message from QDM:", 10s));
        // Start-up's commands and messages are out once a word of the
        // loop's is done; the tests look at what follows.
        post("vdc 3");
        ASSERT_TRUE(_controller->waitForOutput("Volume delay count set to 3.", 10s));
        // From here the log and the message queue hold what the test's own words cause, which lets
        // the tests compare whole lists.
        board.clearLog();
        (void)takeQueueMessages(kMso);
    }
    void post(const std::string& bytes)
    {
        // Sent without a terminating zero and with one fixed priority, so that words are received
        // in the order posted. The queue takes messages of up to 1024 bytes; a longer one makes
        // mq_send fail and with it the test.
        ASSERT_EQ(mq_send(_console, bytes.data(), bytes.size(), 1), 0) << std::strerror(errno);
    }
    void postAll(const Strings& words)
    {
        for (const std::string& w : words) {
            post(w);
        }
    }
    bool waitFor(const std::string& output) { return _controller->waitForOutput(output, 20s); }
    // Ends the controller with "q" and returns what it printed.
    std::string finish()
    {
        // The "q" waits behind the words posted before it, so when the controller has exited they
        // have all been handled. An orderly end has exit status 103, so a crash or another exit
        // fails here with the output shown.
        post("q");
        const ChildExit result = _controller->finish(60s);
        EXPECT_EQ(result.status, 103) << result.output;
        return result.output;
    }

    // What the controller put on /mq__mso after its start-up.
    static Strings msoMessages()
    {
        // Reading takes the messages off the queue. A test that needs them more than once keeps
        // the list, as a second call would not find them again.
        return takeQueueTexts(kMso);
    }
    // The commands the QDM model received after start-up, byte for byte.
    std::vector<Bytes> qdmCommands()
    {
        std::vector<Bytes> out;
        for (const std::string& line : board.log(kCommandNote)) {
            const Bytes command = unquote(line.substr(kCommandNote.size()));
            const std::string asText(command.begin(), command.end());
            // The mute switching is left out, so the expected lists do not have to say where a
            // mute begins or ends among the other commands.
            if (asText != "ssdm mute on" && asText != "ssdm mute off") {
                out.push_back(command);
            }
        }
        return out;
    }
    Strings qdmTexts()
    {
        Strings out;
        for (const Bytes& b : qdmCommands()) {
            out.push_back(text(b));
        }
        return out;
    }
    Strings modelNotes(const std::string& containing)
    {
        Strings out;
        for (const std::string& line : board.log("note i2c 2 0x29: ")) {
            if (line.find(containing) != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }
    // The model's blob as its "blob" setting shows it.
    Bytes modelBlob()
    {
        const Strings lines = board.must("device 2 0x29 blob");
        Bytes blob;
        // The first line of the answer is skipped; the lines after it hold the bytes in hex,
        // parted by blanks.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            std::istringstream in(lines[i]);
            std::string byte;
            while (in >> byte) {
                blob.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16)));
            }
        }
        return blob;
    }
    // Writes `bytes` into slot `slot`'s record in the model at `offset`.
    void setSlotBytes(int slot, std::size_t offset, const Bytes& bytes)
    {
        // The offset and the bytes go to the simulator in decimal, unlike the hex in which it
        // shows the blob.
        std::string command = "device 2 0x29 slot " + std::to_string(slot) + " bytes " + std::to_string(offset);
        for (const std::uint8_t b : bytes) {
            command += " " + std::to_string(b);
        }
        board.must(command);
    }
    static Bytes floatBytes(float value)
    {
        // Copies the float as it lies in memory, without converting the value: 1.5 becomes the
        // four bytes of its representation, in the byte order of the host.
        Bytes b(4);
        std::memcpy(b.data(), &value, 4);
        return b;
    }
    static Bytes le32(std::uint32_t value)
    {
        return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    }
    struct Channel {
        const char* mnemonic;
        float delay;
        float trim;
    };
    // A valid record: its channels first, "none" on the others.
    void setSlot(int slot, const std::string& name, std::uint32_t checksum, const std::vector<Channel>& channels,
        std::uint32_t mask)
    {
        const std::string at = "device 2 0x29 slot " + std::to_string(slot);
        board.must(at + " valid 1");
        board.must(at + " checksum " + std::to_string(checksum));
        board.must(at + " name " + name);
        // The record has three arrays of 32 entries, one after the other: mnemonics of 8 bytes
        // from 84, delays of 4 bytes from 340 (84 + 32 * 8) and trims of 4 bytes from 468 (340 +
        // 32 * 4). Channel 1 thus has its mnemonic at 92, its delay at 344 and its trim at 472.
        // Channels beyond the given ones get "none" and keep the delay and trim they had.
        for (std::size_t ch = 0; ch < 32; ++ch) {
            // Eight zero bytes, so that a short mnemonic is padded with zeros to the full width of
            // its field.
            Bytes mnemonic(8, 0);
            const std::string m = ch < channels.size() ? channels[ch].mnemonic : "none";
            std::copy(m.begin(), m.end(), mnemonic.begin());
            setSlotBytes(slot, 84 + 8 * ch, mnemonic);
            if (ch < channels.size()) {
                setSlotBytes(slot, 340 + 4 * ch, floatBytes(channels[ch].delay));
                setSlotBytes(slot, 468 + 4 * ch, floatBytes(channels[ch].trim));
            }
        }
        setSlotMask(slot, mask);
    }
    // The mask lies behind the trims, which end at 468 + 32 * 4 = 596. Separate from setSlot() so
    // that a test can change the coverage of a record that is already there.
    void setSlotMask(int slot, std::uint32_t mask) { setSlotBytes(slot, 600, le32(mask)); }
    // The length word that precedes a command of `n` bytes on the wire.
    std::size_t lengthWrites(unsigned n)
    {
        char header[64];
        // The low byte of the length comes first: a command of 6 bytes is announced by 00 00 00 06
        // 00.
        std::snprintf(header, sizeof header, "i2c 2 0x29 W[00 00 00 %02X %02X]", n & 0xFF, n >> 8);
        return board.log(header).size();
    }

    // The full unit: start-up discovers the board and releases the QDM
    // module, which boots at once so that no word meets it booting.
    boardsim::BoardSimProcess board {unitBoard()};
    mqd_t _console = static_cast<mqd_t>(-1);
    // Declared after the board, and so destroyed before it: the controller does not outlive the
    // simulator it talks to.
    std::unique_ptr<ChildProcess> _controller;
};

bool has(const std::string& output, const std::string& part)
{
    return output.find(part) != std::string::npos;
}

std::size_t count(const Strings& list, const std::string& item)
{
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), item));
}

TEST_F(SorelTest, CalibrationInfoWhenOnRepliesWithTheDefaultModeAndStartsTheSession)
{
    start();
    post("calibration info");
    const std::string output = finish();
    // Read after the controller has ended. The reply is still in the queue, and its priority, 1,
    // is compared as well.
    EXPECT_EQ(takeQueueMessages(kReplyQueue), (std::vector<QueueMessage> {{"lm 7.1.4", 1}}));
    EXPECT_EQ(msoMessages(), (Strings {kToolConnected, patch("add", "/sgen/sgensw", "\"off\"")}));
    // The signal generator's selection comes first, with the secondary
    // output that start-up left on automatic.
    EXPECT_EQ(qdmTexts(),
        (Strings {"rmute on", "idle", "dib 4 1", "ib 00 00 01", "ssdm on", "ssdm clock off", "rac", "dib 4 1",
            "inp 02", "rac", "sorel cal start&sorel svol -15"}));
    EXPECT_TRUE(has(output, "Response to 'calibration info' is 'lm 7.1.4', rval 0.")) << output;
}

TEST_F(SorelTest, InStandbyCalibrationIsRefusedWithoutAReply)
{
    start("STANDBY");
    postAll({"calibration info", "calibration open"});
    const std::string output = finish();
    EXPECT_TRUE(takeQueueMessages(kReplyQueue).empty());
    // Each refused word still reports the tool as disconnected, so two words give two messages.
    EXPECT_EQ(msoMessages(), (Strings {kToolDisconnected, kToolDisconnected}));
    EXPECT_TRUE(qdmTexts().empty());
    const std::string refused = "\033[33mRejecting Sorel query as not running.\033[0m";
    // The first and the last place of the text differ when it occurs at least twice, once for each
    // word.
    EXPECT_NE(output.find(refused), output.rfind(refused)) << "twice:\n" << output;
}

TEST_F(SorelTest, TheReplyQueueIsTheUnitsOnly)
{
    start();
    // Opened without O_CREAT, and SetUp() has removed any older queue, so the open succeeds only
    // on a queue that the controller made.
    const mqd_t q = mq_open(kReplyQueue, O_RDONLY);
    ASSERT_NE(q, static_cast<mqd_t>(-1));
    struct stat info {};
    // On Linux a queue descriptor is a file descriptor, which is why fstat can show the queue's
    // permissions.
    ASSERT_EQ(fstat(static_cast<int>(q), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660U);
    mq_close(q);
    finish();
}

TEST_F(SorelTest, AListeningModeRemapsTheSpeakersAndBecomesTheReply)
{
    start();
    postAll({"lm 5.4.2", "calibration info", "lm 8.1.4"});
    const std::string output = finish();
    const Strings mso = msoMessages();
    ASSERT_GE(mso.size(), 2U);
    EXPECT_EQ(mso[0],
        patch("add", "/speakers/mapping",
            "[\"Left front\",\"Right front\",\"Center\",\"Subwoofer\",\"Left Surround\",\"Right Surround\","
            "\"Left Back\",\"Right Back\",\"Left Top Front\",\"Right Top Front\",\"Left Top Middle\","
            "\"Right Top Middle\",\"Subwoofer 4\",\"Subwoofer 5\",\"Subwoofer 2\",\"Subwoofer 3\"]"));
    EXPECT_EQ(mso[1], kNoMismatch);
    const Strings qdm = qdmTexts();
    ASSERT_GE(qdm.size(), 5U);
    // The command lists the channels from the last to the first, the reverse of the mapping sent
    // above: "Left front" opens that list and "lf" ends this one.
    EXPECT_EQ(qdm[0], "remap sub3 sub2 sub5 sub4 rtm ltm rtf ltf rb lb rs ls sub c rf lf");
    EXPECT_EQ(qdm[1], "lm 5.4.2");
    EXPECT_EQ(takeQueueMessages(kReplyQueue), (std::vector<QueueMessage> {{"lm 5.4.2", 1}}));
    EXPECT_TRUE(has(output, "8 mains is not supported. Make it 6.")) << output;
    // The eight mains asked for become six before the mode is sent, so the module does not get "lm
    // 8.1.4".
    EXPECT_EQ(qdm.back(), "lm 6.1.4");
}

TEST_F(SorelTest, SendMapSendsOnlyTheSpeakerMap)
{
    start();
    postAll({"lm 9.2.4", "sendMap"});
    finish();
    // One remap and one mode, both from "lm 9.2.4": sendMap adds nothing on the module's side.
    EXPECT_EQ(qdmTexts(),
        (Strings {"remap rw lw rtr ltr sub3 sub2 rtf ltf rb lb rs ls sub c rf lf", "lm 9.2.4"}));
    const Strings mso = msoMessages();
    const std::string map = patch("add", "/speakers/mapping",
        "[\"Left front\",\"Right front\",\"Center\",\"Subwoofer\",\"Left Surround\",\"Right Surround\","
        "\"Left Back\",\"Right Back\",\"Left Top Front\",\"Right Top Front\",\"Subwoofer 2\",\"Subwoofer 3\","
        "\"Left Top Rear\",\"Right Top Rear\",\"Left Wide\",\"Right Wide\"]");
    // The second map comes from sendMap and is the same as the first. No second mismatch result
    // follows it, so the filter is not checked again.
    EXPECT_EQ(mso, (Strings {map, kNoMismatch, map}));
}

TEST_F(SorelTest, ASlotRecordIsPublishedAndCheckedAgainstTheMode)
{
    // The delays and trims can be held exactly as floats, so the JSON below shows them without
    // rounding. Mask 0x307 covers five mains and no upper speakers.
    setSlot(3, "Den", 4660, {{"lf", 1.5F, -2.0F}, {"rf", 2.5F, 0.5F}}, 0x307);
    start();
    postAll({"slotInfo 3", "lm 5.4.2", "sorel 3"});
    // The mask below is changed straight in the model, past the queue. Without this wait the
    // controller could still be working on the first words and read the new mask too early.
    ASSERT_TRUE(waitFor("intercepted Sorel slot 3, state 1"));
    // 0x3C7 is 0x307 with 0xC0 added, the bits reported as missing for mode 5.4.2. The record has
    // to be read again with "slotInfo 3" before "sorel 3" can pass, since the check uses the
    // controller's copy.
    setSlotMask(3, 0x3C7);
    postAll({"slotInfo 3", "sorel 3", "sorel 7"});
    const std::string output = finish();

    const Strings qdm = qdmTexts();
    ASSERT_GE(qdm.size(), 2U);
    EXPECT_EQ(qdm[0], "slot 3");
    EXPECT_EQ(qdm[1], "sorel cal end");
    EXPECT_EQ(lengthWrites(6), 2U) << "\"slot 3\" goes out with its 6 bytes";

    const Strings mso = msoMessages();
    ASSERT_GE(mso.size(), 2U);
    EXPECT_EQ(mso[0],
        "changemso [{\"op\":\"add\",\"path\":\"/cal/slots/3/channels/lf/caldelay\",\"value\":1.5},"
        "{\"op\":\"add\",\"path\":\"/cal/slots/3/channels/lf/caltrim\",\"value\":-2},"
        "{\"op\":\"add\",\"path\":\"/cal/slots/3/channels/rf/caldelay\",\"value\":2.5},"
        "{\"op\":\"add\",\"path\":\"/cal/slots/3/channels/rf/caltrim\",\"value\":0.5},"
        "{\"op\":\"add\",\"path\":\"/cal/slots/3/checksum\",\"value\":4660},"
        "{\"op\":\"add\",\"path\":\"/cal/slots/3/name\",\"value\":\"Den\"},"
        "{\"op\":\"add\",\"path\":\"/cal/slots/3/valid\",\"value\":true},"
        "{\"op\":\"add\",\"path\":\"/cal/slots/3/hasBCFilter\",\"value\":false},"
        "{\"op\":\"add\",\"path\":\"/cal/slots/3/current\",\"value\":false},"
        "{\"op\":\"add\",\"path\":\"/cal/slots/3/version\",\"value\":0}]");
    EXPECT_EQ(mso[1], kToolDisconnected);
    Strings checks;
    // Picks the results of the check out of the other messages, keeping their order.
    for (const std::string& m : mso) {
        if (m == kMismatch || m == kNoMismatch) {
            checks.push_back(m);
        }
    }
    // lm 5.4.2 (no check while off), sorel 3 (0xC0 missing), sorel 3 again
    // with the new mask, sorel 7 (no record).
    EXPECT_EQ(checks, (Strings {kNoMismatch, kMismatch, kNoMismatch, kMismatch}));
    EXPECT_TRUE(has(output, "Sorel filter 3 is missing channels 0xc0.")) << output;
    EXPECT_TRUE(has(output, "\033[32mSorel slot 3 appears workable.\033[0m")) << output;
}

TEST_F(SorelTest, AnEmptySlotIsClearedAndAskedForAgain)
{
    // The model leaves the slot invalid whatever it is told, so the controller's limit shows:
    // three reads with a clear after each of the first two, then the end of the session. The
    // second slotInfo has no number and sends nothing.
    board.must("device 2 0x29 clears ignore");
    start();
    postAll({"slotInfo 5", "slotInfo"});
    const std::string output = finish();
    EXPECT_EQ(qdmTexts(),
        (Strings {"slot 5", "sorel clear 5 null", "slot 5", "sorel clear 5 null", "slot 5", "sorel cal end"}));
    EXPECT_TRUE(has(output, "slot number must be specified.")) << output;
}

// Count the patches that publish slot `slot`'s record.
std::size_t slotPublications(const Strings& mso, int slot)
{
    // The slash after the number keeps slot 1 from matching slot 12. A message counts once,
    // however many fields of the slot it sets.
    const std::string path = "\"path\":\"/cal/slots/" + std::to_string(slot) + "/";
    return static_cast<std::size_t>(
        std::count_if(mso.begin(), mso.end(), [&path](const std::string& m) { return has(m, path); }));
}

// The module answers a slot it does not have with a text: no record, so
// nothing is published and nothing cleared; the session still ends.
TEST_F(SorelTest, ATextAnswerToASlotRequestIsNoRecord)
{
    start();
    post("slotInfo 12");
    const std::string output = finish();
    EXPECT_EQ(qdmTexts(), (Strings {"slot 12", "sorel cal end"}));
    EXPECT_EQ(lengthWrites(7), 1U) << "\"slot 12\" goes out with its 7 bytes";
    const Strings mso = msoMessages();
    EXPECT_EQ(slotPublications(mso, 12), 0U) << testing::PrintToString(mso);
    EXPECT_EQ(mso, Strings {kToolDisconnected});
    EXPECT_TRUE(has(output, "Slot 12: no record from the QDM (result 0x0, 10 reply bytes of 608); nothing published "
                            "or cleared."))
        << output;
    EXPECT_FALSE(has(output, "Clearing invalid slot 12")) << output;
}

// A slot read of start-up that fails (the module refuses the reply; the
// link resets the module) leaves the slot as it was: the stored
// calibration is not cleared on the word of a record that never came.
TEST_F(SorelTest, ASlotReadThatFailsAtStartUpClearsNothing)
{
    setSlot(2, "Living", 4660, {{"lf", 1.5F, -2.0F}, {"rf", 2.5F, 0.5F}}, 0x3);
    // Set before the start, because it is start-up's own read of slot 2 that must fail.
    board.must("device 2 0x29 nak reply-to slot 2");
    start();
    // Start-up has to be past its slot reads before the word asks for the slot again; the second
    // read then finds the stored record.
    ASSERT_TRUE(waitFor("QDM is up.  Sending MsoInit.."));
    post("slotInfo 2");
    const std::string output = finish();
    EXPECT_TRUE(has(output, "Slot 2: no record from the QDM (result 0x1e, -1 reply bytes of 608); nothing "
                            "published or cleared."))
        << output;
    EXPECT_FALSE(has(output, "Clearing invalid slot 2")) << output;
    // The whole command is looked for, because other slots are empty and may be cleared at
    // start-up.
    EXPECT_TRUE(board.log("note i2c 2 0x29: command \"sorel clear 2 null\"").empty());
    EXPECT_TRUE(has(output, "name 'Living'")) << output;
    // The word's publication, and the start-up replay's after the reset
    // when it came late: each of them the stored record.
    const Strings mso = msoMessages();
    EXPECT_GE(slotPublications(mso, 2), 1U) << testing::PrintToString(mso);
    for (const std::string& m : mso) {
        if (slotPublications({m}, 2) != 0) {
            EXPECT_TRUE(has(m, "{\"op\":\"add\",\"path\":\"/cal/slots/2/name\",\"value\":\"Living\"}")) << m;
        }
    }
}

TEST_F(SorelTest, AClearedSlotIsTheNullFilter)
{
    start();
    post("slotInfo 5");
    const std::string output = finish();
    // Start-up's slot reads cleared the empty slot: now it is read as is.
    EXPECT_EQ(qdmTexts(), (Strings {"slot 5", "sorel cal end"}));
    EXPECT_TRUE(has(output, "name 'Null 9.1.6 Filter'")) << output;
    EXPECT_TRUE(has(output, "Everything is zero in a null filter.")) << output;
    const Strings mso = msoMessages();
    ASSERT_FALSE(mso.empty());
    EXPECT_FALSE(has(mso[0], "/channels/")) << "a null filter has no channels: " << mso[0];
    EXPECT_TRUE(has(mso[0], "\"/cal/slots/5/name\",\"value\":\"Null 9.1.6 Filter\"")) << mso[0];
}

// A blob to transfer and what is known about it.
struct BlobCase {
    std::size_t size;
    std::uint32_t stated; // the check value as stated beside the size, 0 when none is
};

class SorelBlobTest : public SorelTest, public testing::WithParamInterface<BlobCase> { };

TEST_P(SorelBlobTest, DblobSendsTheFileInChunksAndTheModelHasItWhole)
{
    const Bytes blob = squaresBlob(GetParam().size);
    const std::uint32_t blobChecked = blobCheck(blob);
    // The stated values are fixed numbers, so they test blobCheck() itself; otherwise a mistake
    // made both there and in the controller would go unseen.
    if (GetParam().stated != 0) {
        ASSERT_EQ(blobChecked, GetParam().stated);
    }
    writeFile("/dev/shm/ram_image.bin", blob);
    start();
    post("dblob /dev/shm/ram_image.bin");
    const std::string output = finish();

    // Rounds up: 1030 bytes give 2053 / 1024 = 2 chunks and 40000 give 40, while 2048 give exactly
    // 2 and no empty third one. The check command is one more.
    const std::size_t chunks = (blob.size() + 1023) / 1024;
    const std::vector<Bytes> qdm = qdmCommands();
    ASSERT_EQ(qdm.size(), chunks + 1);
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t n = std::min<std::size_t>(1024, blob.size() - 1024 * i);
        // The header has 12 bytes: "sorelt", two zeros, the number of bytes and the position in
        // units of 64 bytes, both 16 bits wide with the low byte first. A full chunk has the count
        // 00 04. Chunk 39 of the 40000 bytes is at 39 * 16 = 624, sent as 70 02, and has the 64
        // bytes that are left.
        Bytes expected = {'s', 'o', 'r', 'e', 'l', 't', 0, 0, static_cast<std::uint8_t>(n),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(16 * i), static_cast<std::uint8_t>(16 * i >> 8)};
        expected.insert(expected.end(), blob.begin() + static_cast<long>(1024 * i),
            blob.begin() + static_cast<long>(1024 * i + n));
        EXPECT_EQ(qdm[i], expected) << "chunk " << i;
    }
    const std::string check = "sorelcs " + std::to_string(blob.size()) + " " + hex32(blobChecked);
    EXPECT_EQ(text(qdm.back()), check);
    // "disagrees" contains "agrees" as well, so this count alone could be a failed check; the next
    // line rules that out.
    EXPECT_EQ(modelNotes("agrees").size(), 1U);
    EXPECT_TRUE(modelNotes("disagrees").empty());
    EXPECT_EQ(modelBlob(), blob);
    // A file of whole chunks ends with a read that finds nothing.
    EXPECT_EQ(has(output, "Read zero bytes.  Exit loop."), blob.size() % 1024 == 0) << output;
    EXPECT_TRUE(has(output,
        "dblob: Used " + std::to_string(chunks) + " calls to sorelt to send " + std::to_string(blob.size())
            + " bytes.  csum " + hex32(blobChecked) + "."))
        << output;
}

// The sizes end differently: 1030 with a short chunk that is not a multiple of 4, 40000 with one
// of whole words, and 2048 at the end of a full chunk.
INSTANTIATE_TEST_SUITE_P(Sizes, SorelBlobTest,
    testing::Values(BlobCase {1030, 0xd5207850}, BlobCase {40000, 0x9fe04bb2}, BlobCase {2048, 0}),
    [](const testing::TestParamInfo<BlobCase>& test) { return "Bytes" + std::to_string(test.param.size); });

TEST_F(SorelTest, BlobToSlotNeedsACompleteBlob)
{
    writeFile("/dev/shm/blob.bin", squaresBlob(100));
    start();
    // The order is the test. The first b2s has no blob, the second has one, and the third is
    // refused because the dblob that failed before it has taken the earlier blob away. The last
    // b2s lacks its slot number, which gives a message of its own.
    postAll({"b2s 2", "dblob /dev/shm/blob.bin", "b2s 2", "dblob /nonexistent", "b2s 2", "b2s"});
    const std::string output = finish();
    const Strings qdm = qdmTexts();
    ASSERT_EQ(qdm.size(), 5U) << output;
    // The first two commands are the transfer: 100 bytes fit in one chunk, and the check follows
    // it.
    EXPECT_EQ(Strings(qdm.begin() + 2, qdm.end()),
        (Strings {"sorel slotInit5 2 lf rf", "sorel name 2 V5_Test", "sorel complete 2"}));
    const std::string refused = "The 'b2s' command requires a blob to have been trasnferred.";
    EXPECT_NE(output.find(refused), output.rfind(refused)) << "twice:\n" << output;
    EXPECT_TRUE(has(output, "The dblob command failed to open file '/home/flow' for test mode.")) << output;
    EXPECT_TRUE(has(output, "The 'b2s' command requires a slot.  It transfers a blob to a slot.")) << output;
}

// "dblob" names a file from a queue any local process may write. Whatever
// is no whole blob is refused at once, before a byte goes to the module:
// the main loop goes on with the next word, and "b2s" stays refused, so a
// stored calibration is not overwritten by a blob that never arrived.
TEST_F(SorelTest, DblobRefusesWhatIsNoWholeBlobAtOnceAndBlobToSlotStaysRefused)
{
    std::optional<testkit::TempDir> made;
    ASSERT_NO_THROW(made.emplace("dblob"));
    const std::string dir = made->path();
    // With no writer, a plain open of a FIFO for reading would block, so the kind of file has to
    // be known before the controller can wait on it.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
    writeFile(dir + "/empty", {});
    writeFile(dir + "/large", {1});
    // truncate extends the file to one byte over the limit without writing 4 MiB.
    ASSERT_EQ(truncate((dir + "/large").c_str(), 4 * 1024 * 1024 + 1), 0);
    setSlot(2, "Living", 4660, {{"lf", 1.5F, -2.0F}, {"rf", 2.5F, 0.5F}}, 0x3);
    start();
    // Start-up's lines are not this test's.
    while (const std::optional<std::string> line = _controller->takeLine(20s)) {
        if (has(*line, "Volume delay count set to 3.")) {
            break;
        }
    }

    const std::string notRegular = "The dblob command needs a regular file: '";
    const std::string refused = "The 'b2s' command requires a blob to have been trasnferred.";
    struct Case {
        std::string path;
        std::string error;
    };
    for (const Case& c : {Case {dir + "/fifo", notRegular + dir + "/fifo' is not one."},
             Case {"/dev/zero", notRegular + "/dev/zero' is not one."},
             Case {dir + "/folder", notRegular + dir + "/folder' is not one."},
             Case {dir + "/empty", "The dblob command found '" + dir + "/empty' empty: nothing sent."},
             Case {dir + "/large",
                 "The dblob command found '" + dir + "/large' larger than 4194304 bytes: nothing sent."}}) {
        // A loop held up by the file would answer neither word after it.
        postAll({"dblob " + c.path, "ver", "b2s 2"});
        std::string lines;
        while (const std::optional<std::string> line = _controller->takeLine(20s)) {
            lines += *line + "\n";
            // The refusal answers the last of the three words, so by then the output for the other
            // two has been collected.
            if (has(*line, refused)) {
                break;
            }
        }
        const std::size_t error = lines.find(c.error);
        const std::size_t version = lines.find("QDM version string: QDM 160 v151");
        EXPECT_NE(error, std::string::npos) << c.path << ":\n" << lines;
        EXPECT_NE(version, std::string::npos) << c.path << ":\n" << lines;
        // The error has to come before the answer to "ver", which shows that dblob was finished
        // when the next word ran.
        EXPECT_LT(error, version) << c.path << ":\n" << lines;
        EXPECT_TRUE(has(lines, refused)) << c.path << ":\n" << lines;
    }
    // Five cases with one "ver" each; a chunk or a b2s command that got through would make the
    // list differ.
    EXPECT_EQ(qdmTexts(), Strings(5, "ver")) << "nothing but the version requests reached the module";
    EXPECT_TRUE(modelNotes("sorelt").empty());

    // Reads the slot back from the module: the record stored before the start is still there after
    // five refused transfers.
    post("slotInfo 2");
    const std::string output = finish();
    EXPECT_TRUE(has(output, "name 'Living'")) << output;
    EXPECT_FALSE(has(output, "dblob: Used")) << output;
    EXPECT_FALSE(has(output, "Read zero bytes.")) << output;
}

// The simulator's time of the first log entry that holds `text`, in µs.
long long loggedAt(const Strings& raw, const std::string& text, std::size_t from = 0)
{
    // Searches from entry `from` on, so that a caller can pass over an earlier entry with the same
    // text. Without a match the result is -1.
    for (std::size_t i = from; i < raw.size(); ++i) {
        if (raw[i].find(text) != std::string::npos) {
            std::istringstream in(raw[i]);
            long long seq = 0;
            std::string time;
            in >> seq >> time;
            // An entry starts with a sequence number and a time in seconds. The digits behind the
            // dot are added as microseconds, which counts on there being six of them: 3.200000
            // gives 3200000.
            const std::size_t dot = time.find('.');
            return std::stoll(time.substr(0, dot)) * 1000000 + std::stoll(time.substr(dot + 1));
        }
    }
    return -1;
}

TEST_F(SorelTest, TheSorelWordsKeepTheSlotAndStateThatCancelCalRestores)
{
    start();
    postAll({"sorel 4", "sorel bypass", "cancelCal", "sorel on", "sorel mso 1 3", "sorel slotInit5 2 lf rf",
        "clearDelTrim 9", "sorel slotInit5", "sorel mso 1"});
    const std::string output = finish();
    EXPECT_EQ(qdmTexts(),
        (Strings {"sorel 4", "sorel bypass", "gen off&sorel cal end&bmm 11", "sorel 4", "sorel bypass on", "sorel 4",
            "sorel on", "sorel slotInit5 2 lf rf", "sorel slotInit5"}));
    const Strings raw = board.must("log");
    const long long cancel = loggedAt(raw, "command \"gen off&sorel cal end&bmm 11\"");
    // "sorel 4" was also sent before the cancel, so the search starts one entry behind the one
    // with "bmm 11" and finds the command that restores the slot.
    const long long after = loggedAt(raw, "command \"sorel 4\"", 1 + static_cast<std::size_t>(std::find_if(raw.begin(), raw.end(),
        [](const std::string& l) { return l.find("bmm 11") != std::string::npos; }) - raw.begin()));
    EXPECT_GE(after - cancel, 200000) << "cancelCal pauses 200 ms";

    const Strings mso = msoMessages();
    EXPECT_EQ(count(mso, kToolDisconnected), 1U);
    EXPECT_EQ(count(mso, patch("add", "/cal/currentsorelslot", "3")), 1U);
    EXPECT_EQ(count(mso, patch("add", "/cal/sorelactive", "\"on\"")), 1U);
    std::vector<std::string> clears;
    for (const std::string& m : mso) {
        // Clearing uses "replace", which tells these messages from a slot's publication, where the
        // operations are "add".
        if (has(m, "\"replace\",\"path\":\"/cal/slots/")) {
            clears.push_back(m);
        }
    }
    ASSERT_EQ(clears.size(), 1U) << "one slot cleared (slot 2), none for 9 or a missing number";
    const std::regex op("\\{\"op\":\"replace\",\"path\":\"/cal/slots/2/channels/[a-z0-9]+/(delay|trim)\",\"value\":0\\}");
    // Counts the single operations in the one message: 48, delays and trims taken together, each
    // set to 0.
    EXPECT_EQ(std::distance(std::sregex_iterator(clears[0].begin(), clears[0].end(), op), std::sregex_iterator()), 48);
    EXPECT_EQ(clears[0].rfind("changemso [{\"op\":\"replace\",\"path\":\"/cal/slots/2/channels/lf/delay\",\"value\":0},", 0), 0U)
        << clears[0];
    EXPECT_TRUE(has(output, "clearSlotDelTrimMso(): Slot 9 is invalid.")) << output;
    EXPECT_TRUE(has(output, "sorel slotInit5 needs a slot number.")) << output;
    EXPECT_TRUE(has(output, "Didn't receive 2 values on sorel mso.  Needs active, and slot.")) << output;
}

// One run of the self-test as the QDM model must receive it.
std::vector<Bytes> expectedTestRun()
{
    std::vector<Bytes> run {bytesOf("#Begin Sorel Test with 3 channels."), bytesOf("sorel slotInit 0 48000 lf rf sub")};
    const auto block = [](const float* values, unsigned n, unsigned offset) {
        // The header is laid out as for "sorelt", but the count and the offset are in floats and
        // not in bytes. The block at offset 750 has the count FA 00 and the offset EE 02, followed
        // by 1000 bytes of data.
        Bytes b {'s', 'o', 'r', 'e', 'l', 'x', 0, 0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8)};
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(values + offset);
        b.insert(b.end(), bytes, bytes + 4 * n);
        return b;
    };
    const auto xorOf = [](const float* values, unsigned n) {
        unsigned x = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(values);
        // Works byte by byte over the floats, so the result is at most 0xff, unlike the 32-bit
        // words of blobCheck().
        for (unsigned i = 0; i < 4 * n; ++i) {
            x ^= bytes[i];
        }
        return hex32(x);
    };
    struct Cell {
        const char* ch;
        const SorelTestFir& fir;
        const SorelTestIir& iir;
    };
    for (const Cell& c : {Cell {"lf", testSorelLfFir, testSorelLfIir}, Cell {"rf", testSorelRfFir, testSorelRfIir},
             Cell {"sub", testSorelSubFir, testSorelSubIir}}) {
        // 1000 values go out in four blocks of 250, each 12 + 1000 = 1012 bytes long. That leaves
        // room within 1024 bytes, which 256 values and the header would exceed.
        for (unsigned offset = 0; offset < 1000; offset += 250) {
            run.push_back(block(c.fir.data(), 250, offset));
        }
        // The blank at the end is part of the command and is compared with it.
        run.push_back(bytesOf("xfir 0 " + std::string(c.ch) + " 1000 " + xorOf(c.fir.data(), 1000) + " "));
        run.push_back(block(c.iir.data(), 75, 0));
        run.push_back(bytesOf("xiir 0 " + std::string(c.ch) + " 75 " + xorOf(c.iir.data(), 75) + " "));
    }
    for (const char* line : {"sorel cvol 0 -2.560240 lf", "sorel cdel 0 3.916667 lf", "sorel cvol 0 0.000000 rf",
             "sorel cdel 0 3.187500 rf", "sorel cvol 0 -2.560240 sub", "sorel cdel 0 3.916667 sub",
             "sorel complete 0", "#END Sorel Test with 3 channels."}) {
        run.push_back(bytesOf(line));
    }
    return run;
}

TEST_F(SorelTest, TheSelfTestPostsTwoRunsAtTheFirstCallAndOneAtTheNext)
{
    start();
    int input[2] = {-1, -1};
    // Close-on-exec: the probe must not hold the write end open itself.
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ChildProcess probe({SOREL_TEST_PROBE}, input[0]);
    close(input[0]);
    const auto waitForCommands = [this](std::size_t n) {
        // Looks every 50 ms and gives up after 600 rounds, about 30 seconds. The count reached is
        // returned, so a shortfall shows in the failed comparison.
        for (int i = 0; i < 600 && qdmCommands().size() < n; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        return qdmCommands().size();
    };
    ASSERT_EQ(write(input[1], "start\n", 6), 6);
    // A run has 31 commands: 2 to begin, 7 for each of the three channels and 8 to end. The first
    // call makes two runs, 62 commands, and the next call brings the total to 93.
    EXPECT_EQ(waitForCommands(62), 62U);
    ASSERT_EQ(write(input[1], "start\n", 6), 6);
    EXPECT_EQ(waitForCommands(93), 93U);
    // Closing the last write end gives the probe the end of its input, so that waiting for it can
    // finish.
    close(input[1]);
    const ChildExit probed = probe.finish();
    finish();

    const std::vector<Bytes> run = expectedTestRun();
    // Checks the expected list itself before it is used: entry 2 is the first block of 250 values,
    // 1012 bytes, and entry 7 the block of 75, 12 + 300 = 312 bytes.
    ASSERT_EQ(run.size(), 31U);
    ASSERT_EQ(run[0].size(), 34U);
    ASSERT_EQ(run[2].size(), 1012U);
    ASSERT_EQ(run[7].size(), 312U);
    std::vector<Bytes> expected;
    for (int i = 0; i < 3; ++i) {
        expected.insert(expected.end(), run.begin(), run.end());
    }
    EXPECT_EQ(qdmCommands(), expected);
    // Three runs with three channels and two checks each, xfir and xiir, make 18. The leading
    // blank keeps "disagrees" out of the count.
    EXPECT_EQ(modelNotes(" agrees").size(), 18U);
    EXPECT_TRUE(modelNotes("disagrees").empty());
    const std::string created = "SorelTestThread created.";
    EXPECT_TRUE(has(probed.output, created)) << probed.output;
    // The same place from both ends means that the text occurs once: the second call did not
    // create another thread.
    EXPECT_EQ(probed.output.find(created), probed.output.rfind(created)) << probed.output;
}

} // namespace
