// A room-correction filter upload end to end in the sandbox, every program
// the unit's own: the calibration stand-in on the LAN peer drives
// sorelserver, which speaks to avDirector on the simulated board (its QDM
// model booting at once) and reads the controller-state stand-in. What the
// module gets is the model's log; what the controller state gets, the
// stand-in's log of /mq__mso. The tests run in order on one set of
// processes: the slot uploaded first is the one the later checks read.
#include "BoardSimProcess.h"
#include "ChildProcess.h"
#include "Eventually.h"
#include "QueueMessages.h"
#include "Sandbox.h"
#include "msoservice_harness.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <mqueue.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

constexpr int kServicePort = 8093;
constexpr char kConsole[] = "/mq__console";
constexpr char kReplyQueue[] = "/mq__SorelConfiguration";
constexpr char kRamImage[] = "/dev/shm/ram_image.bin";
constexpr char kRamImageJson[] = "/dev/shm/ram_image.json";
// Log lines are selected by this prefix, and kCommandNote is built from it. Both are dynamically
// initialised in the order they stand, so kModelNote has to come first.
const std::string kModelNote = "note i2c 2 0x29: ";
const std::string kCommandNote = kModelNote + "command ";

// A file that cannot be opened reads as an empty string, so a poll on a log that does not exist
// yet counts as "not there yet" instead of failing.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A closing newline adds no empty entry: "a\nb\n" gives two lines, and an empty text gives an
// empty list. Tests that count answers rely on this.
Strings lines(const std::string& text)
{
    Strings result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// The model's quoting of command bytes undone.
std::string unquote(const std::string& quoted)
{
    std::string out;
    // Starting at 1 and stopping one short of the end drops the quotes around the text. Each
    // escape moves i past its own characters, so the loop sees only the start of the next one.
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] != '\\') {
            out.push_back(quoted[i]);
            continue;
        }
        const char c = quoted[++i];
        // Only the single digit belongs to this escape: a backslash, 0 and 1 give a zero byte
        // followed by the character 1.
        if (c == '0') {
            out.push_back('\0');
        } else if (c == 'n') {
            out.push_back('\n');
        } else if (c == 'x') {
            // Exactly two hex digits are taken, so \x41B is the byte 0x41 and then a plain B. The
            // index then skips both digits; without that they would be copied into the result as
            // text.
            out.push_back(static_cast<char>(std::stoi(quoted.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            // Whatever else follows a backslash stands for itself, which covers an escaped quote
            // and the backslash.
            out.push_back(c);
        }
    }
    return out;
}

// The parts of a command that joins several with "&", each on its own.
void appendParts(Strings& out, const std::string& command)
{
    // Splitting "gen off&slot 2" gives "gen off" and "slot 2". A command without "&" comes out
    // whole, and an empty one as a single empty part, because the rest after the last separator is
    // pushed in any case.
    std::size_t from = 0;
    for (std::size_t amp = command.find('&'); amp != std::string::npos; amp = command.find('&', from)) {
        out.push_back(command.substr(from, amp - from));
        from = amp + 1;
    }
    out.push_back(command.substr(from));
}

// Whether `list()` comes to hold `item` within the timeout.
bool comesToHold(const std::function<Strings()>& list, const std::string& item, std::chrono::milliseconds timeout)
{
    // The list is fetched anew on each poll, so callers pass a function that reads the log and not
    // a list they already hold.
    return testkit::eventually(
        [&] {
            const Strings now = list();
            return std::find(now.begin(), now.end(), item) != now.end();
        },
        timeout);
}

// Whether `wanted` appear in `list` in this order, others between them.
bool inOrder(const Strings& list, const Strings& wanted)
{
    // The search goes forward only, from just after the last match. An entry can therefore serve
    // one wanted item at most: a sequence with "rmute on" twice needs two of them in the list. An
    // empty `wanted` is true.
    auto at = list.begin();
    for (const std::string& w : wanted) {
        at = std::find(at, list.end(), w);
        if (at == list.end()) {
            return false;
        }
        ++at;
    }
    return true;
}

// Used for failure messages, so that a failed check prints the whole list it looked at, one
// indented entry per line.
std::string joined(const Strings& list)
{
    std::string out;
    for (const std::string& s : list) {
        out += "  " + s + "\n";
    }
    return out;
}

// The board file's own settings come first and the test's two are appended after them, both for
// the model at bus 2, address 0x29, the one kModelNote names.
std::vector<std::string> unitBoard()
{
    std::vector<std::string> commands = boardsim::BoardSimProcess::boardFile("unit");
    commands.emplace_back("device 2 0x29 boot-time 0");
    commands.emplace_back("device 2 0x29 version 160 151");
    return commands;
}

// The processes and their logs outlive each test, so a test must separate its own traffic from
// what came before: board->clearLog() for the module, controllerMark() for the controller's log,
// and the count of msoTexts() for the controller state. Skipping this lets a wait succeed at once
// on an earlier test's command.
class EndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char dir[] = "/tmp/sorel-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        controllerLog = folder + "/avdirector.log";
        serverLog = folder + "/sorelserver.log";
        // A reply queue left over from an earlier run goes away with any messages still in it. The
        // result is ignored because usually there is none.
        mq_unlink(kReplyQueue);
        console = createFreshQueue(kConsole, 100, 1024);
        ASSERT_NE(console, static_cast<mqd_t>(-1));
        // NOLINTNEXTLINE(concurrency-mt-unsafe): before any thread of the test starts
        setenv("VERDANE_MSO_PORT", std::to_string(kServicePort).c_str(), 1);
        msoservice::harness::StandIn::Options options;
        options.port = kServicePort;
        // Later tests lean on these values: the volume of 20 is changed to 25 and put back, and
        // the version "150: sim" is replaced by "149: old" for the old module and then restored.
        options.config = R"({"document": {"volume": 20, "cal": {"vph": 0},
                              "versions": {"qdm100": "150: sim"}}})";
        service = new msoservice::harness::StandIn(options);

        // The controller traces the commands it gets only with its debug
        // flag file, and the tests follow them in its log.
        std::filesystem::create_directories("/var/lib/verdane");
        std::ofstream("/var/lib/verdane/avDirector_dbg.txt") << "\n";
        board = new boardsim::BoardSimProcess(unitBoard());
        // NOLINTNEXTLINE(concurrency-mt-unsafe): as above
        setenv("VERDANE_BOARD_SIM", board->seamSocket().c_str(), 1);
        // The child copies the environment when it starts, so the board's socket must be set by
        // now. The variable is removed right afterwards, so processes started later do not get it.
        controller = new ChildProcess({AVDIRECTOR_PATH}, ChildOptions {.outputFile = controllerLog});
        // NOLINTNEXTLINE(concurrency-mt-unsafe): as above
        unsetenv("VERDANE_BOARD_SIM");
        // This log line is taken as the sign that the controller is up; only then is the layout
        // command posted.
        ASSERT_TRUE(shows(controllerLog, "Watchdog is enabled at 20 seconds.", 15s)) << fileText(controllerLog);
        // 5.1.0 is five main speakers, one subwoofer and no heights: the six that startServer
        // expects as num_speakers, and the "lf c rf rs ls sub" of the slotInit commands.
        post("lm 5.1.0");

        std::filesystem::create_directories("/var/lib/verdane");
        std::ofstream("/var/lib/verdane/slid.txt") << "0a1b2c3d-4e5f-6789-abcd-ef0123456789\n";
        startServer();
    }

    // A fresh sorelserver, asked for the device information once it holds
    // the controller state.
    static void startServer()
    {
        // The old server has to be gone before the documents are counted and the new one starts;
        // the null keeps TearDownTestSuite from deleting it again should something fail in
        // between.
        delete server;
        server = nullptr;
        // The service keeps the events of earlier servers too, so the wait below looks for more
        // than this count. Taken after the start, the count could already include the new server's
        // document, and the wait would time out.
        const std::size_t documentsSent = service->events(msoservice::harness::eventIs("ws-tx")).size();
        server = new ChildProcess({SORELSERVER_PATH}, ChildOptions {.outputFile = serverLog});
        ASSERT_TRUE(shows(serverLog, "Started upnp service for ip: 198.51.100.2", 15s)) << fileText(serverLog);
        // The device information reads the QDM version and the volume from
        // the server's copy of the controller state, which it holds once the
        // service has sent it the document; the server shows no sign of
        // having taken it in, so its client's thread gets a second for that.
        ASSERT_TRUE(testkit::eventually(
            [&] { return service->events(msoservice::harness::eventIs("ws-tx")).size() > documentsSent; }, 10s));
        std::this_thread::sleep_for(1s);
        const Strings info = calibration({"call", "GetDeviceInfo", "{}"});
        // One line for the location and one for the answer; the answer to the first call is
        // therefore at index 1, here and in the tests.
        ASSERT_EQ(info.size(), 2U);
        ASSERT_THAT(info[1], HasSubstr("GetDeviceInfo OK"));
        ASSERT_THAT(info[1], HasSubstr("\"num_speakers\":6"));
    }

    // A change to the controller state as the controller posts it.
    static void postToControllerState(const std::string& path, const std::string& value)
    {
        // Without O_CREAT the open fails if the queue does not exist, so this works only while the
        // suite's processes have it up.
        const mqd_t mso = mq_open("/mq__mso", O_WRONLY);
        ASSERT_NE(mso, static_cast<mqd_t>(-1));
        // The value is put in as raw JSON: a number goes in bare, while a string must bring its
        // own quotes, as "149: old" does in the old module's test.
        const std::string text = "changemso [{\"op\":\"replace\",\"path\":\"" + path + "\",\"value\":" + value + "}]";
        EXPECT_EQ(mq_send(mso, text.data(), text.size(), 0), 0);
        mq_close(mso);
    }

    // Takes things down against their dependencies: the server first, then the controller, which
    // is asked to quit and waited for while its board and the state service still run. The null
    // check covers a setup that ended before the controller was started.
    static void TearDownTestSuite()
    {
        delete server;
        if (controller != nullptr) {
            post("q");
            (void)controller->finish(30s); // its exit status is avDirector's own tests' business
        }
        delete controller;
        delete board;
        delete service;
        mq_close(console);
        // Closing gives up only this process's descriptor; the queue names would stay in the
        // system until unlinked.
        for (const char* q : {kConsole, kReplyQueue}) {
            mq_unlink(q);
        }
        std::filesystem::remove_all(folder);
    }

    // Searches the whole file on each poll, from its start. A text logged earlier satisfies it at
    // once, so it suits lines that appear once; for repeated commands use controllerGot with a
    // mark.
    static bool shows(const std::string& path, const std::string& text, std::chrono::milliseconds timeout)
    {
        return testkit::eventually([&] { return fileText(path).find(text) != std::string::npos; }, timeout);
    }

    // The text goes without a terminating zero, its length being the message size. Priority 1 puts
    // it ahead of waiting messages of priority 0.
    static void post(const std::string& text)
    {
        ASSERT_EQ(mq_send(console, text.data(), text.size(), 1), 0);
    }

    // The calibration stand-in's lines for these steps, "location ..." first.
    static Strings calibration(const Strings& steps)
    {
        // All steps run in one client process, in the order given, and the call returns only when
        // that process has ended or 90 s are up. A step that must overlap with another needs its
        // own ChildProcess, as the stimulus and notification tests do.
        std::vector<std::string> argv {CALIBRATION_STANDIN_PATH, "--wait", "15"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        ChildProcess child(testkit::onLanPeer(argv), ChildOptions {.outputOnly = true});
        const ChildExit exit = child.finish(90s);
        EXPECT_TRUE(exit.exited && exit.status == 0) << exit.output;
        return lines(exit.output);
    }

    // The commands the QDM model received since the log was last cleared,
    // joined commands taken apart; the blob chunks stay whole.
    static Strings moduleCommands()
    {
        Strings out;
        for (const std::string& line : board->log(kCommandNote)) {
            const std::string command = unquote(line.substr(kCommandNote.size()));
            // These two carry binary data, in which a byte may happen to equal "&"; taking them
            // apart there would produce false commands.
            if (command.starts_with("sorelt") || command.starts_with("sorelx")) {
                out.push_back(command);
            } else {
                appendParts(out, command);
            }
        }
        return out;
    }

    // Looks at everything since the last clearLog(), so a test clears the log before the action
    // whose command it waits for.
    static bool moduleGot(const std::string& command) { return comesToHold(moduleCommands, command, 15s); }

    // The model's blob as its "blob" setting shows it.
    static Bytes moduleBlob()
    {
        const Strings shown = board->must("device 2 0x29 blob");
        Bytes blob;
        // The first line of the answer is not part of the bytes and is skipped; the others are hex
        // bytes separated by blanks.
        for (std::size_t i = 1; i < shown.size(); ++i) {
            std::istringstream in(shown[i]);
            std::string byte;
            while (in >> byte) {
                blob.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16)));
            }
        }
        return blob;
    }

    // The commands avDirector took from its console queue after `from`
    // bytes of its log, joined commands taken apart.
    static Strings controllerCommands(std::size_t from)
    {
        static const std::string open = "Process command '";
        const std::string log = fileText(controllerLog);
        Strings out;
        for (std::size_t at = log.find(open, from); at != std::string::npos; at = log.find(open, at + 1)) {
            const std::size_t start = at + open.size();
            // The end is searched as the quote together with " with ", so a quote inside a command
            // does not cut it short. If the end is missing, the line is still being written; it is
            // left out and the next poll reads it whole.
            const std::size_t end = log.find("' with ", start);
            if (end == std::string::npos) {
                break;
            }
            appendParts(out, log.substr(start, end - start));
        }
        return out;
    }
    // The log's present length in bytes. Taken before an action and given to controllerCommands,
    // it hides everything logged earlier.
    static std::size_t controllerMark() { return fileText(controllerLog).size(); }
    static bool controllerGot(std::size_t from, const std::string& command, std::chrono::milliseconds timeout = 15s)
    {
        return comesToHold([from] { return controllerCommands(from); }, command, timeout);
    }

    // The texts the controller put on /mq__mso, as the stand-in read them.
    static Strings msoTexts()
    {
        // Returns the whole history since the suite began; callers remember the size beforehand
        // and skip that many entries.
        Strings out;
        for (const auto& e : service->events(msoservice::harness::eventIs("mq"))) {
            out.push_back(e.text);
        }
        return out;
    }

    // An upload fixture with the slot's name replaced.
    static std::string fixtureNamed(const std::string& name)
    {
        std::string text = fileText(UPLOAD_FIXTURE);
        const std::string from = R"("name": "Den")";
        // The fixture must hold exactly this text, since replace throws when find comes back with
        // npos. Dumping the name as JSON adds the quotes and escapes whatever needs it.
        text.replace(text.find(from), from.size(), "\"name\": " + nlohmann::json(name).dump());
        std::string path = folder + "/upload.txt";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the path is handed out. Each call overwrites the file of the one before.
        std::ofstream(path) << text;
        return path;
    }

    // The initial values let TearDownTestSuite run after a setup that stopped halfway: deleting a
    // null pointer does nothing, and -1 is what mq_open returns on failure.
    static inline std::string folder;
    static inline std::string controllerLog;
    static inline std::string serverLog;
    static inline mqd_t console = static_cast<mqd_t>(-1);
    static inline msoservice::harness::StandIn* service = nullptr;
    static inline boardsim::BoardSimProcess* board = nullptr;
    static inline ChildProcess* controller = nullptr;
    static inline ChildProcess* server = nullptr;
};

TEST_F(EndToEnd, UploadReachesTheModuleAndTheControllerStateInOrder)
{
    board->clearLog();
    const std::size_t msoBefore = msoTexts().size();
    const Strings out = calibration({"upload", UPLOAD_FIXTURE});
    // Drops the location line, whose content is not fixed; the min keeps the range valid when
    // there is no output at all.
    const Strings progress(out.begin() + std::min<std::ptrdiff_t>(1, std::ssize(out)), out.end());
    // The list is compared whole, so the number of progress messages and their order count as
    // well. They do not only rise: 1 is followed by 0.5.
    EXPECT_EQ(progress,
        (Strings {"BeginFilterTransfer OK {}", "SetTransferCell OK {}", "SetCellFIIR OK {}", "SetTransferCell OK {}",
            "SetCellDelayGain OK {}", "SetInputGainDelay OK {}", "EndFilterTransfer progress 0.1",
            "EndFilterTransfer progress 1", "EndFilterTransfer progress 0.5", "EndFilterTransfer progress 0.55",
            "EndFilterTransfer progress 0.775", "EndFilterTransfer progress 1", "EndFilterTransfer OK {}"}));

    // This is the last command of the sequence below, so once it is there the snapshot taken next
    // holds the others too.
    ASSERT_TRUE(moduleGot("sorel cal end")) << joined(moduleCommands());
    const Strings got = moduleCommands();
    EXPECT_TRUE(inOrder(got,
        {"sorel slotInit5 2 lf c rf rs ls sub", "sorel name 2 Den", "sorel cvol 2 -1.50 c", "sorel cdel 2 3.25 c",
            "trim c 0.0", "sorelcs 160 0xc1000088", "sorel complete 2", "gen off", "slot 2", "sorel cal end"}))
        << joined(got);
    Strings chunks;
    std::copy_if(
        got.begin(), got.end(), std::back_inserter(chunks), [](const std::string& c) { return c.starts_with("sorelt"); });
    // The chunk holds binary data and cannot be written into the ordered list above. It is found
    // by its prefix, and its place between the trim and the check command is tested by position.
    ASSERT_EQ(chunks.size(), 1U);
    EXPECT_EQ(chunks[0].size(), 172U);
    const auto chunkAt = std::find(got.begin(), got.end(), chunks[0]);
    EXPECT_LT(std::find(got.begin(), got.end(), "trim c 0.0"), chunkAt);
    EXPECT_LT(chunkAt, std::find(got.begin(), got.end(), "sorelcs 160 0xc1000088"));
    EXPECT_THAT(board->log(kModelNote), testing::Contains(kModelNote + "slot 2 complete, check 0xc1000088"));

    // The controller clears slot 2 before the upload and publishes the
    // new record once the module holds it.
    ASSERT_TRUE(testkit::eventually(
        [&] {
            const Strings texts = msoTexts();
            return std::any_of(texts.begin() + static_cast<std::ptrdiff_t>(msoBefore), texts.end(),
                [](const std::string& t) { return t.find(R"("path":"/cal/slots/2/name","value":"Den")") != std::string::npos; });
        },
        10s))
        << joined(msoTexts());
    const Strings texts = msoTexts();
    const auto clear = std::find_if(texts.begin() + static_cast<std::ptrdiff_t>(msoBefore), texts.end(),
        [](const std::string& t) { return t.find("/cal/slots/2/") != std::string::npos; });
    // Has to be an assertion that ends the test, because the loop below dereferences the iterator.
    ASSERT_NE(clear, texts.end());
    std::size_t operations = 0;
    // Counts the operations in that one message by their "op" keys.
    for (std::size_t at = clear->find("\"op\""); at != std::string::npos; at = clear->find("\"op\"", at + 1)) {
        ++operations;
    }
    EXPECT_EQ(operations, 48U) << *clear;
}

TEST_F(EndToEnd, ImageFileIsTheBlobTheModuleHoldsAndTheSlotReadsBack)
{
    // No upload happens here: the image, the module's blob and slot 2 are what the upload in the
    // test before left, so this test cannot run on its own.
    const std::string image = fileText(kRamImage);
    ASSERT_EQ(image.size(), 160U);
    const Bytes table {0x00, 0x00, 0x00, 0x00, 0x80, 0xbb, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00,
        0x01, 0x00, 0x00, 0x00, 0x80, 0xbb, 0x00, 0x00, 0x78, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Only the start of the image is fixed here; the comparison with the module's blob then covers
    // all of its 160 bytes.
    EXPECT_EQ(Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(table.size())), table);
    EXPECT_EQ(moduleBlob(), Bytes(image.begin(), image.end()));

    const Strings out = calibration({"call", "GetSlotInfo", R"({"i": 2})"});
    ASSERT_EQ(out.size(), 2U);
    EXPECT_THAT(out[1], HasSubstr("GetSlotInfo OK"));
    EXPECT_THAT(out[1], HasSubstr(R"("name":"Den")"));
    EXPECT_THAT(out[1], HasSubstr(R"("max_delay":25)"));
    EXPECT_THAT(out[1], HasSubstr(R"("num_sections":6)"));
}

TEST_F(EndToEnd, NameWithTheCommandSeparatorReachesTheModuleAsOneCommand)
{
    board->clearLog();
    // Sent as it is, this name would fall apart at the separator into "sorel name 2 Den" and a
    // command "wdd" of its own.
    const Strings out = calibration({"upload", fixtureNamed("Den&wdd")});
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "EndFilterTransfer OK {}");
    ASSERT_TRUE(moduleGot("sorel cal end")) << joined(moduleCommands());
    Strings named;
    // Reads the log directly, because moduleCommands() splits at "&" and would hide whether the
    // separator had been sent.
    for (const std::string& line : board->log(kCommandNote)) {
        const std::string command = unquote(line.substr(kCommandNote.size()));
        if (command.find("name") != std::string::npos || command.find("wdd") != std::string::npos) {
            named.push_back(command);
        }
    }
    EXPECT_EQ(named, (Strings {"sorel name 2 Den_wdd"}));
    // The JSON file keeps the name as the client gave it; only the command and the slot's answer
    // carry the underscore. Parsing and dumping it again removes differences in how the "&" may be
    // escaped.
    EXPECT_EQ(nlohmann::json::parse(fileText(kRamImageJson)).dump().find("Den&wdd") != std::string::npos, true)
        << fileText(kRamImageJson);
    const Strings info = calibration({"call", "GetSlotInfo", R"({"i": 2})"});
    ASSERT_EQ(info.size(), 2U);
    EXPECT_THAT(info[1], HasSubstr(R"("name":"Den_wdd")"));
}

TEST_F(EndToEnd, LongNameIsStoredSentAndAnsweredAsTheModulesPrefix)
{
    std::string name;
    for (int i = 0; i < 200; ++i) {
        // Runs through the alphabet again and again, so neighbouring letters differ: the 79th is
        // an "a" (78 % 26 is 0) and the 80th a "b". A cut one place off therefore shows.
        name.push_back(static_cast<char>('a' + i % 26));
    }
    const std::string kept = name.substr(0, 79);
    board->clearLog();
    const Strings out = calibration({"upload", fixtureNamed(name)});
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "EndFilterTransfer OK {}");
    ASSERT_TRUE(moduleGot("sorel cal end")) << joined(moduleCommands());
    EXPECT_THAT(moduleCommands(), testing::Contains("sorel name 2 " + kept));
    // The name has to arrive already shortened, so the model must have had nothing to cut.
    EXPECT_THAT(board->log(kModelNote), Not(testing::Contains(HasSubstr("slot name cut"))));

    EXPECT_EQ(nlohmann::json::parse(fileText(kRamImageJson))["info"]["name"], kept);
    const std::string stored = fileText("/dev/shm/2/filter.bin");
    EXPECT_NE(stored.find(kept), std::string::npos);
    // The line above would hold for a longer stored name too; only the absence of the first 80
    // letters shows that the name ends at 79.
    EXPECT_EQ(stored.find(name.substr(0, 80)), std::string::npos);
    // The answer is the controller state's, which follows the module.
    EXPECT_TRUE(testkit::eventually(
        [&] {
            const Strings info = calibration({"call", "GetSlotInfo", R"({"i": 2})"});
            return info.size() == 2 && info[1].find("\"name\":\"" + kept + "\"") != std::string::npos;
        },
        20s));
}

TEST_F(EndToEnd, SpeakerAndStimulusGainsReachTheControllerRoundedAndOnlyWhenChanged)
{
    board->clearLog();
    // Each pair rounds to one half-decibel value: -12.76 and -12.8 to -13.0, -3.3 and -3.6 to
    // -3.5. The second call of a pair is answered OK but must send nothing. NaN goes as a string
    // because JSON has no number for it.
    const Strings out = calibration({"call", "SetSpeakerGain", R"({"gain": -12.76})", "call", "SetSpeakerGain",
        R"({"gain": -12.8})", "call", "SetSpeakerGain", R"({"gain": "NaN"})", "call", "SetStimuliGain",
        R"({"index": 1, "gain": -3.3})", "call", "SetStimuliGain", R"({"index": 1, "gain": -3.6})"});
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(Strings(out.begin() + 1, out.end()),
        (Strings {"SetSpeakerGain OK {}", "SetSpeakerGain OK {}", "SetSpeakerGain INVALID_ARGUMENT value is not a number",
            "SetStimuliGain OK {}", "SetStimuliGain OK {}"}));

    // The controller sets the speaker gain as its master volume (-13 dB:
    // the digital stage at the -12 dB headroom) and passes the stimulus
    // gain on to the module.
    ASSERT_TRUE(moduleGot("trim c -3.5")) << joined(moduleCommands());
    const Strings got = moduleCommands();
    Strings volumes;
    std::copy_if(got.begin(), got.end(), std::back_inserter(volumes),
        [](const std::string& c) { return c.starts_with("dv ") || c.starts_with("mv ") || c.starts_with("trim "); });
    // An exact comparison, so a repeated volume or trim command from the second call of a pair
    // would fail it.
    EXPECT_EQ(volumes, (Strings {"dv -12.0", "trim c -3.5"}));
    EXPECT_THAT(fileText(controllerLog), HasSubstr("Process command 'mv -13.0' with 8 bytes from queue."));
    EXPECT_TRUE(shows(serverLog, "Gain request of -3.6 dB on c ignored as unchanged.", 5s));
}

TEST_F(EndToEnd, RefusedUploadCallsSendNothingAndTheUploadStillEnds)
{
    const std::string cell = R"({"section_idx": 5, "input_idx": 1, "output_idx": 1})";
    const std::size_t mark = controllerMark();
    EXPECT_EQ(calibration({"call", "BeginFilterTransfer", R"({"slot_index": 6, "name": "Six"})"}).back(),
        "BeginFilterTransfer INVALID_ARGUMENT Slot index out of range");
    EXPECT_THAT(controllerCommands(mark), Not(testing::Contains(HasSubstr("slotInit"))));

    // The upload is begun for slot 2, so ending it with 3 is refused; that refusal and the two for
    // bad variants must leave the upload open for the right ending after them.
    const Strings out = calibration({"call", "BeginFilterTransfer", R"({"slot_index": 2, "name": "Den"})", "call",
        "SetTransferCell", cell, "call", "SetCellDRFIR", R"({"info": {"variant": 0, "samplerate": 48000}})", "call",
        "SetCellFIIR", R"({"info": {"variant": 2, "samplerate": 48000}, "fir": {"fir_taps": [1]}})", "stream",
        "EndFilterTransfer", R"({"i": 3})", "stream", "EndFilterTransfer", R"({"i": 2})"});
    // The location, five fixed answers and at least one line of the last stream. Its progress
    // messages may come in between, so the final answer is read from the back.
    ASSERT_GE(out.size(), 7U);
    EXPECT_EQ(Strings(out.begin() + 1, out.begin() + 6),
        (Strings {"BeginFilterTransfer OK {}", "SetTransferCell OK {}", "SetCellDRFIR INVALID_ARGUMENT variant out of range",
            "SetCellFIIR INVALID_ARGUMENT variant out of range", "EndFilterTransfer INVALID_ARGUMENT wrong slot index"}));
    EXPECT_EQ(out.back(), "EndFilterTransfer OK {}");
    EXPECT_TRUE(controllerGot(mark, "sorel complete 2")) << joined(controllerCommands(mark));
}

TEST_F(EndToEnd, ActiveSlotAndFilteringDuringAnUploadLeaveTheUploadItsSlot)
{
    const std::size_t mark = controllerMark();
    const std::size_t msoBefore = msoTexts().size();
    const Strings out = calibration({"call", "BeginFilterTransfer", R"({"slot_index": 2, "name": "Den"})", "call",
        "SetActiveSlot", R"({"i": 4})", "call", "SetOperationMode", R"({"filtering_enabled": true})"});
    ASSERT_EQ(out.size(), 4U);
    EXPECT_EQ(out[2], "SetActiveSlot OK {}");
    EXPECT_EQ(out[3], "SetOperationMode OK {}");
    ASSERT_TRUE(controllerGot(mark, "sorel mso 1 4")) << joined(controllerCommands(mark));
    EXPECT_TRUE(inOrder(controllerCommands(mark),
        {"rmute on", "gen off", "sorel on", "fmute off", "rmute on", "sorel 4", "sorel mso 1 4"}))
        << joined(controllerCommands(mark));
    // "sorel mso" is the controller's own: it publishes the slot and the
    // module never hears of it.
    EXPECT_THAT(moduleCommands(), Not(testing::Contains(HasSubstr("sorel mso"))));
    EXPECT_TRUE(testkit::eventually(
        [&] {
            const Strings texts = msoTexts();
            return std::any_of(texts.begin() + static_cast<std::ptrdiff_t>(msoBefore), texts.end(),
                [](const std::string& t) { return t.find(R"("path":"/cal/currentsorelslot","value":4)") != std::string::npos; });
        },
        10s))
        << joined(msoTexts());

    // The upload goes on from a second client process, so it has to live in the server and not in
    // the connection that began it. The new mark leaves out the commands of the slot change.
    const std::size_t endMark = controllerMark();
    const Strings end = calibration({"call", "SetTransferCell", R"({"section_idx": 2, "input_idx": 3, "output_idx": 3})",
        "call", "SetCellDelayGain", R"({"info": {"variant": 1, "samplerate": 48000}, "delay": 7, "gain": 0.5})", "stream",
        "EndFilterTransfer", R"({"i": 2})"});
    EXPECT_EQ(end.back(), "EndFilterTransfer OK {}");
    ASSERT_TRUE(controllerGot(endMark, "slotInfo 2")) << joined(controllerCommands(endMark));
    EXPECT_TRUE(inOrder(controllerCommands(endMark), {"sorel complete 2", "slotInfo 2"}));
    // Slot 4 has been the active one since the call above; had the upload followed it, the ending
    // would name 4 and not 2.
    for (const char* other : {"sorel complete 4", "slotInfo 4"}) {
        EXPECT_THAT(controllerCommands(endMark), Not(testing::Contains(other)));
    }
}

TEST_F(EndToEnd, StimulusRunsAloneUntilItEndsOrIsCancelled)
{
    const std::string sweep = R"({"stimulus": {"type": "LOG_SWEEP_STIMULUS", "variant": 0}, "speaker_idxs": [0, 3]})";
    std::size_t mark = controllerMark();
    const Strings refused = calibration({"call", "PrepareStimuli",
        R"({"stimulus": {"type": "LOG_SWEEP_STIMULUS"}, "speaker_idxs": []})", "call", "PrepareStimuli",
        R"({"stimulus": {"type": "LOG_SWEEP_STIMULUS"}, "speaker_idxs": [9]})"});
    // The first entry is compared with itself because the location line is not fixed; the other
    // two must match exactly, and there may be no more.
    EXPECT_EQ(refused, (Strings {refused.front(), "PrepareStimuli INVALID_ARGUMENT speaker index out of range",
                           "PrepareStimuli INVALID_ARGUMENT speaker index out of range"}));
    const std::size_t refusedUntil = controllerMark();
    EXPECT_EQ(calibration({"call", "PrepareStimuli", sweep}).back(), "PrepareStimuli OK {}");
    ASSERT_TRUE(controllerGot(mark, "sorel solo none")) << joined(controllerCommands(mark));
    EXPECT_TRUE(inOrder(controllerCommands(mark), {"calibration open", "sorel calvec lm", "sorel solo none"}));
    // The refused ones sent nothing: the first command after them is the
    // accepted one's.
    const Strings sent = controllerCommands(mark);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "calibration open");
    EXPECT_EQ(controllerCommands(refusedUntil), sent);

    // A whole run, and a second one refused while it lasts.
    mark = controllerMark();
    // Started directly because calibration() would wait for the end, and this run has to be still
    // going when the second is tried.
    std::vector<std::string> argv {CALIBRATION_STANDIN_PATH, "--wait", "15", "stream", "StartStimuli", "{}"};
    ChildProcess first(testkit::onLanPeer(argv), ChildOptions {.outputOnly = true});
    // The second client may start only once the first one's sweep is under way; otherwise it could
    // win the session itself.
    ASSERT_TRUE(controllerGot(mark, "sorel sweep", 5s)) << joined(controllerCommands(mark));
    EXPECT_EQ(calibration({"stream", "StartStimuli", "{}"}).back(),
        "StartStimuli RESOURCE_EXHAUSTED Measurement session active!");
    const ChildExit whole = first.finish(40s);
    const Strings told = lines(whole.output);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "StartStimuli OK {}");
    const auto progress = std::count(told.begin(), told.end(), "StartStimuli progress 0");
    // 14 s at 200 ms would be 70 messages; 40 leaves room for a slow machine and still shows a
    // steady stream.
    EXPECT_GE(progress, 40) << "about every 200 ms for 14 s";
    EXPECT_TRUE(controllerGot(mark, "sorel stop", 1s));

    // A client that gives up stops the sweep.
    EXPECT_EQ(calibration({"call", "PrepareStimuli", sweep}).back(), "PrepareStimuli OK {}");
    // Taken after the new preparation, so the "sorel stop" of the first run cannot satisfy the
    // check below.
    mark = controllerMark();
    EXPECT_THAT(calibration({"stream", "StartStimuli", "{}", "cancel-after", "3000"}).back(),
        testing::StartsWith("StartStimuli CANCELLED"));
    EXPECT_TRUE(controllerGot(mark, "sorel stop", 1s)) << joined(controllerCommands(mark));
}

TEST_F(EndToEnd, OldModuleGetsEachCellAsCheckedBlocksAndNoImage)
{
    postToControllerState("/versions/qdm100", R"("149: old")");
    // The version is read again with the device information after a
    // client has left, once the server's copy of the controller state has
    // it: a client comes, asks and goes until the server says it read it.
    ASSERT_TRUE(testkit::eventually(
        [&] {
            (void)calibration({"notifications", "1", "call", "GetDeviceInfo", "{}"});
            return fileText(serverLog).find("qdmver 149. Requires") != std::string::npos;
        },
        60s, 0ms))
        << fileText(serverLog);
    board->clearLog();
    const std::size_t mark = controllerMark();
    std::string taps;
    // The taps lie between -0.125 and 0.125 in steps of 1/64, which is 0.015625: exactly the six
    // decimals that to_string prints, so the text loses nothing.
    for (int i = 0; i < 300; ++i) {
        taps += (i == 0 ? "" : ", ") + std::to_string(static_cast<double>(i % 17) / 64.0 - 0.125);
    }
    const std::string fiir = R"({"info": {"variant": 1, "samplerate": 48000}, "fir": {"fir_taps": [)" + taps
        + R"(]}, "iir": {"biquads": [{"a1": -0.25, "a2": 0.125, "b0": 2, "b1": -1, "b2": 0.75}]}})";
    const Strings out = calibration({"call", "GetDeviceInfo", "{}", "call", "BeginFilterTransfer",
        R"({"slot_index": 1, "name": "Old"})", "call", "SetTransferCell",
        R"({"section_idx": 5, "input_idx": 2, "output_idx": 2})", "call", "SetCellFIIR", fiir, "stream",
        "EndFilterTransfer", R"({"i": 1})"});
    ASSERT_GE(out.size(), 6U);
    EXPECT_EQ(out[4], "SetCellFIIR OK {}");
    EXPECT_EQ(out.back(), "EndFilterTransfer OK {}");
    ASSERT_TRUE(moduleGot("sorel complete 1")) << joined(moduleCommands());

    const Strings got = moduleCommands();
    // The old module gets the "slotInit" form with the sample rate, where the first upload used
    // "slotInit5".
    EXPECT_THAT(got, testing::Contains("sorel slotInit 1 48000 lf c rf rs ls sub"));
    Strings cell;
    std::copy_if(got.begin(), got.end(), std::back_inserter(cell), [](const std::string& c) {
        return c.starts_with("sorelx") || c.starts_with("xfir") || c.starts_with("xiir");
    });
    // The 300 taps come as two sorelx blocks closed by an xfir, the single biquad as one block
    // closed by an xiir: five commands in all.
    ASSERT_EQ(cell.size(), 5U) << joined(got);
    EXPECT_EQ(cell[0].size(), 1012U);
    EXPECT_EQ(cell[1].size(), 212U);
    // The explicit length is needed because the literal contains zero bytes and would otherwise
    // end at the first.
    EXPECT_EQ(cell[1].substr(8, 4), std::string("\x32\x00\xfa\x00", 4));
    // Output index 2 is rf, counting from zero in the "lf c rf rs ls sub" of the slotInit command.
    EXPECT_TRUE(cell[2].starts_with("xfir 1 48000 rf 300 0x")) << cell[2];
    EXPECT_TRUE(cell[3].starts_with("sorelx"));
    EXPECT_TRUE(cell[4].starts_with("xiir 1 48000 rf ")) << cell[4];
    Strings checks;
    for (const std::string& note : board->log(kModelNote)) {
        if (note.find(" values, check ") != std::string::npos) {
            checks.push_back(note);
        }
    }
    // One check for the taps and one for the biquad. The count is asserted first, since the loop
    // below would pass on an empty list.
    ASSERT_EQ(checks.size(), 2U);
    for (const std::string& check : checks) {
        EXPECT_TRUE(check.ends_with(" agrees")) << check;
    }
    EXPECT_THAT(controllerCommands(mark), Not(testing::Contains(HasSubstr("dblob"))));
    postToControllerState("/versions/qdm100", R"("150: sim")");
}

TEST_F(EndToEnd, NotificationsTellOfVolumeChangesToOneClientAndEndTheSession)
{
    // Taken before startServer() because the "calibration info" expected at the end comes from the
    // device information asked for there.
    const std::size_t mark = controllerMark();
    // The fresh server has no notification client yet and takes in the document with the version
    // the test before put back.
    startServer();
    ChildProcess held(testkit::onLanPeer({CALIBRATION_STANDIN_PATH, "--wait", "15", "notifications", "7"}),
        ChildOptions {.outputOnly = true});
    ASSERT_THAT(held.takeLine(15s).value_or(""), testing::StartsWith("location "));
    EXPECT_EQ(held.takeLine(5s), std::optional<std::string>(R"(Notifications {"changes":[]})"));
    std::this_thread::sleep_for(1s);
    postToControllerState("/volume", "25");
    // The callback's change at once, the poll's within about 600 ms.
    const std::string changed = R"(Notifications {"changes":["SPEAKER_GAIN_CHANGED"]})";
    EXPECT_EQ(held.takeLine(1s), std::optional<std::string>(changed));
    EXPECT_EQ(held.takeLine(2s), std::optional<std::string>(changed));
    // Tried while the first client is still connected: ordinary calls are answered beside it, and
    // only a second notification stream is refused.
    const Strings gain = calibration({"call", "GetSpeakerGain", "{}", "notifications", "1"});
    ASSERT_EQ(gain.size(), 3U);
    EXPECT_EQ(gain[1], R"(GetSpeakerGain OK {"gain":25})");
    EXPECT_EQ(gain[2], "Notifications RESOURCE_EXHAUSTED client already connected");

    // The held client cancels 7 s after it started, more than 4 s after
    // the device information's "calibration info".
    const ChildExit end = held.finish(15s);
    EXPECT_THAT(lines(end.output).back(), testing::StartsWith("Notifications CANCELLED")) << end.output;
    ASSERT_TRUE(controllerGot(mark, "restoreFromSorel", 5s)) << joined(controllerCommands(mark));
    EXPECT_TRUE(inOrder(controllerCommands(mark), {"calibration info", "cancelCal", "restoreFromSorel"}))
        << joined(controllerCommands(mark));
    // A new mark, so that the "calibration info" below can only come from a session opened after
    // the last one was closed.
    const std::size_t after = controllerMark();
    EXPECT_EQ(calibration({"call", "GetDeviceInfo", "{}"}).size(), 2U);
    EXPECT_TRUE(controllerGot(after, "calibration info", 5s)) << joined(controllerCommands(after));
    // Puts back the volume the suite started with.
    postToControllerState("/volume", "20");
}

} // namespace
