// How long a console word takes from /mq__console to the QDM module: the
// controller runs as a program on the simulated board, the benchmark posts
// a few hundred words a pass apart, and each word's delay is the time from
// just before its post to the QDM model's note of the command, both on the
// simulator's clock. The run is repeated while another process writes
// files, which makes every flush of the file systems slow: a flush that
// holds the main loop shows as the worst delay.
//
// Run it inside the sandbox (it opens the unit's queues); the writer writes
// under $TMPDIR or /tmp, which must lie on a disk:
//
//     scripts/sandbox build/release/avdirector/bench/avdirector_latency_bench
//
// The manual time of each run is the mean delay; the counters give the
// median and the worst.
#include "BoardSimProcess.h"
#include "ChildProcess.h"
#include "Sandbox.h"
#include "unit_queues.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mqueue.h>
#include <optional>
#include <string>
#include <system_error>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr char kConsole[] = UNIT_QUEUE_CONSOLE_NAME;
constexpr char kMso[] = UNIT_QUEUE_MSO_NAME;
constexpr int kWords = 300;
// About one heartbeat between words, so that they spread over two flush
// periods of 5 s.
constexpr auto kGap = 25ms;
constexpr std::size_t kFileBytes = 64U << 20U;
constexpr unsigned kFiles = 8;

// A process that writes files in a folder of its own until it is stopped:
// each file is written whole, then the next one replaces the oldest, so the
// disk always has dirty pages waiting for a flush.
class FileWriter {
public:
    FileWriter()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "latency-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        _dir = pattern;
        _pid = ::fork();
        if (_pid == 0) {
            write();
        }
    }
    ~FileWriter()
    {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(_dir, ignored);
    }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    bool running() const { return _pid > 0; }

private:
    [[noreturn]] void write() const
    {
        std::vector<char> block(1U << 20U);
        for (unsigned n = 0;; ++n) {
            const std::string path = _dir + "/file" + std::to_string(n % kFiles);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) {
                ::_exit(1);
            }
            for (std::size_t done = 0; done < kFileBytes; done += block.size()) {
                std::fill(block.begin(), block.end(), static_cast<char>(n + done));
                if (::write(fd, block.data(), block.size()) < 0) {
                    ::_exit(1);
                }
            }
            ::close(fd);
        }
    }

    std::string _dir;
    pid_t _pid = -1;
};

// The simulator's log from `next` on, as (sequence, time in µs, text).
struct Entry {
    std::uint64_t seq;
    std::int64_t micros;
    std::string text;
};

std::vector<Entry> logSince(boardsim::BoardSimProcess& board, std::uint64_t next)
{
    std::vector<Entry> out;
    for (const std::string& line : board.must("log " + std::to_string(next))) {
        Entry e {};
        char* end = nullptr;
        e.seq = std::strtoull(line.c_str(), &end, 10);
        const long long seconds = std::strtoll(end, &end, 10);
        const long long micros = std::strtoll(end + 1, &end, 10);
        e.micros = seconds * 1000000 + micros;
        e.text = end + 1;
        out.push_back(std::move(e));
    }
    return out;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void QueueToQdm(benchmark::State& state)
{
    if (!testkit::insideSandbox()) {
        state.SkipWithError("run inside scripts/sandbox: the benchmark opens the unit's queues");
        return;
    }
    boardsim::BoardSimProcess board({"attach 2 0x29 qdm"});
    mq_unlink(kConsole);
    mq_unlink(kMso);
    mq_attr attr {};
    attr.mq_maxmsg = UNIT_QUEUE_CONSOLE_DEPTH;
    attr.mq_msgsize = UNIT_QUEUE_CONSOLE_MSGSIZE;
    const mqd_t console = mq_open(kConsole, O_RDWR | O_CREAT, 0660, &attr);
    if (console == static_cast<mqd_t>(-1)) {
        state.SkipWithError(std::generic_category().message(errno).c_str());
        return;
    }
    // The controller's buses are the simulator's.
    auto controller = std::make_unique<ChildProcess>(
        std::vector<std::string> {"/usr/bin/env", "VERDANE_BOARD_SIM=" + board.seamSocket(), AVDIRECTOR});
    if (!controller->waitForOutput("Watchdog is enabled at 20 seconds.", 10s)) {
        state.SkipWithError("the controller did not start");
        return;
    }
    std::optional<FileWriter> writer;
    if (state.range(0) != 0) {
        writer.emplace();
        if (!writer->running()) {
            state.SkipWithError("cannot start the file writer");
            return;
        }
    }

    std::vector<double> delays;
    std::uint64_t next = 0;
    while (state.KeepRunning()) {
        const std::string word = "bench " + std::to_string(delays.size());
        const std::string note = "note i2c 2 0x29: command \"" + word + "\"";
        const std::int64_t sent = std::stoll(board.must("clock").at(0));
        mq_send(console, word.data(), word.size(), 1);
        std::optional<std::int64_t> arrived;
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (!arrived && std::chrono::steady_clock::now() < giveUp) {
            for (const Entry& e : logSince(board, next)) {
                next = e.seq + 1;
                if (e.text == note) {
                    arrived = e.micros;
                }
            }
            if (!arrived) {
                std::this_thread::sleep_for(1ms);
            }
        }
        if (!arrived) {
            state.SkipWithError("a word never reached the QDM model");
            break;
        }
        const double seconds = static_cast<double>(*arrived - sent) / 1e6;
        delays.push_back(seconds);
        state.SetIterationTime(seconds);
        // The word has reached the module, which is all the run waits for:
        // what the controller prints about it depends on its trace mode. Its
        // output is only drained, so that a full pipe never holds it up.
        while (controller->takeLine(0ms)) {
        }
        std::this_thread::sleep_for(kGap);
    }
    mq_send(console, "q", 1, 1);
    controller->finish();
    mq_close(console);
    mq_unlink(kConsole);
    mq_unlink(kMso);
    if (!delays.empty()) {
        state.counters["median_ms"] = percentile(delays, 0.5) * 1e3;
        state.counters["worst_ms"] = percentile(delays, 1.0) * 1e3;
    }
}

BENCHMARK(QueueToQdm)
    ->ArgName("writer")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kWords)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
