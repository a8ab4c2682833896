// A board simulator process for one test: started on sockets of its own in
// a fresh folder under /tmp, stopped and cleaned up when the object goes.
// Tests point the seam at seamSocket() and read the log, which is the wire.
#pragma once

#include "ChildProcess.h"
#include "ControlClient.h"

#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace boardsim {

class BoardSimProcess {
public:
    // Runs `setup` (control commands) before returning; a failing command
    // fails the test.
    explicit BoardSimProcess(const std::vector<std::string>& setup = {});
    ~BoardSimProcess();
    BoardSimProcess(const BoardSimProcess&) = delete;
    BoardSimProcess& operator=(const BoardSimProcess&) = delete;

    // The commands of a board file in sim/board/boards ("unit", "id4",
    // "bare"), to pass as `setup`; later files change what earlier ones
    // made.
    static std::vector<std::string> boardFile(std::string_view name);

    bool started() const { return process_ && client_.connected(); }
    const std::string& seamSocket() const { return seam_; }
    const std::string& controlSocket() const { return control_; }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    // Whether the process still runs.
    bool alive() const;

    ControlReply run(const std::string& command);
    // Runs a command that must succeed (a failure fails the test) and
    // returns its output.
    std::vector<std::string> must(const std::string& command);

    // The log entries' texts (without number and time), all of them or
    // those that begin with `prefix` ("i2c ", "gpio 192 ").
    std::vector<std::string> log(std::string_view prefix = {});
    void clearLog() { must("log clear"); }

private:
    std::string dir_;
    std::string seam_;
    std::string control_;
    std::unique_ptr<ChildProcess> process_;
    ControlClient client_;
};

} // namespace boardsim
