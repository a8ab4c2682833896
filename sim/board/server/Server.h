// The simulator's one loop: it accepts the seam's clients and the control
// clients, answers each request in the order it came, holds back the reply
// of a hung transfer or a waiting poll until its time, and runs the board's
// timers. A client that sends garbage or vanishes is logged and dropped;
// the loop goes on.
#pragma once

#include "Board.h"
#include "Commands.h"
#include "Kernel.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

class Server {
public:
    Server(Board& board, Kernel& kernel, Commands& commands);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Runs until a byte arrives on stopFd (or it closes). The listening
    // sockets belong to the caller.
    void run(int seamListen, int controlListen, int stopFd);

private:
    struct Connection;
    using Id = std::uint64_t;

    void accept(int listenFd, bool seam);
    void readFrom(Connection& c);
    void flush(Connection& c);
    void send(Connection& c, std::span<const std::uint8_t> bytes);
    void drop(Connection& c, const std::string& why);

    void serveSeam(Connection& c);
    void handleSeamRequest(Connection& c, std::span<const std::uint8_t> body);
    void handleHello(Connection& c, std::span<const std::uint8_t> body);
    bool handleCancel(Connection& c, std::span<const std::uint8_t> body);
    void replyLater(Connection& c, std::vector<std::uint8_t> frame, Micros delay);
    void startPoll(Connection& c, std::int32_t timeoutMs, std::vector<PollEntry> entries);
    void finishPoll(Connection& c);
    void checkPolls();

    void serveControl(Connection& c);
    std::vector<std::string> clientsReport() const;

    Board& board_;
    Kernel& kernel_;
    Commands& commands_;
    std::map<Id, std::unique_ptr<Connection>> connections_;
    Id nextId_ = 1;
};

} // namespace boardsim
