/*
 * Turns one line of text into an action or a question on the simulated board. The line is cut into
 * words, the first word picks a handler from a table, and the handler gets the rest. Handlers
 * check argument counts and ranges, call on the board's buses, lines, faults, log or clock, and
 * answer with a result that holds output lines or an error text. Bus paths are resolved in one
 * place, shared by the commands on I2C devices. The handlers keep nothing between two lines except
 * in the board itself.
 */
#include "Commands.h"

#include "Hex.h"
#include "Numbers.h"
#include "Registry.h"
#include "Verbs.h"

namespace boardsim {

namespace {

// Kept by hand apart from the verb table in run: a new command needs a line here as well as an
// entry there.
const char* const kHelp[] = {
    "attach SEGMENT ADDRESS MODEL [ARG...]   put a device model on a bus (7-bit address)",
    "detach SEGMENT ADDRESS                  take it off again",
    "devices                                 list the devices and their state",
    "device SEGMENT ADDRESS COMMAND...       a model's own commands (\"help\" lists them)",
    "bus BUS present|absent                  whether /dev/i2c-BUS exists",
    "fault BUS ADDRESS nak [COUNT|always]    leave the address unacknowledged",
    "fault BUS ADDRESS hang MS [COUNT|always]  hold the bus, then time out",
    "fault BUS ADDRESS short N [COUNT|always]  deliver only N bytes of a read",
    "fault BUS ADDRESS clear                 remove the faults at an address",
    "faults                                  list the armed faults",
    "gpio set LINE 0|1                       the level the board drives on a line",
    "gpio get LINE                           a line's level, direction and edge",
    "gpio export-delay MS                    how long after an export a line's files appear",
    "spi attach BUS.CS MODEL [ARG...]        put a device model on a spidev node",
    "spi detach BUS.CS                       take it off again",
    "spi device BUS.CS COMMAND...            a model's own commands",
    "net NAME                                a board net's level",
    "log [FROM]                              the log from sequence number FROM on",
    "log clear                               forget the log so far",
    "clock                                   the simulated time in microseconds",
    "clock advance MS                        move simulated time on",
    "models                                  the device models that can be attached",
    "clients                                 the connected clients and what they wait for",
    "SEGMENT is a bus (0-2) or BUS:0xSWITCH.CHANNEL[...] for devices behind a bus switch.",
};

// Reads a fault's repeat count. "always" becomes 0, which cannot be typed as a number because the
// range starts at 1, so 0 is free to mean without end. The result is valid only when `ok` is true;
// otherwise `error` has the reason.
std::uint32_t countOf(const std::string& word, bool& ok, std::string& error)
{
    if (word == "always") {
        ok = true;
        return 0;
    }
    const ParsedNumber n = parseNumber(word, 1, 1000000, "count");
    ok = n.ok;
    error = n.error;
    return static_cast<std::uint32_t>(n.value);
}

} // namespace

// Splits at blanks, tabs and line ends; runs of them give no empty words. There is no quoting, so
// a word cannot contain a blank.
std::vector<std::string> Commands::words(std::string_view line)
{
    std::vector<std::string> out;
    std::string current;
    for (const char c : line) {
        // A # ends the line wherever it stands, even inside a word: "log#5" is read as "log".
        if (c == '#') {
            break;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!current.empty()) {
                out.push_back(std::move(current));
                // A moved-from string has no guaranteed content, so it is cleared before the next
                // word is built in it.
                current.clear();
            }
            continue;
        }
        current += c;
    }
    if (!current.empty()) {
        out.push_back(std::move(current));
    }
    return out;
}

CommandResult Commands::run(std::string_view line)
{
    static constexpr Verb<Commands> kVerbs[] = {
        {"help", &Commands::help},
        {"attach", &Commands::attach},
        {"detach", &Commands::detach},
        {"devices", &Commands::devices},
        {"device", &Commands::device},
        {"bus", &Commands::bus},
        {"fault", &Commands::fault},
        {"faults", &Commands::faults},
        {"gpio", &Commands::gpio},
        {"spi", &Commands::spi},
        {"net", &Commands::net},
        {"log", &Commands::log},
        {"clock", &Commands::clock},
        {"clients", &Commands::clients},
        {"models", &Commands::models},
    };
    const std::vector<std::string> all = words(line);
    // A blank line or one with just a comment succeeds and does nothing, so scripts can contain
    // both.
    if (all.empty()) {
        return CommandResult::done();
    }
    // subspan(1) takes the verb off, so a handler's args[0] is the first word after it. The words
    // stay in `all`, which lives until the handler returns.
    std::optional<CommandResult> result = runVerb<Commands>(kVerbs, *this, all[0], Args(all).subspan(1));
    // An empty optional means that no verb matched; a handler's own failure comes back as a result
    // and is passed on.
    return result ? std::move(*result) : CommandResult::fail("unknown command '" + all[0] + "' (try help)");
}

CommandResult Commands::help(Args /*args*/)
{
    return CommandResult::done(std::vector<std::string>(std::begin(kHelp), std::end(kHelp)));
}

CommandResult Commands::faults(Args args)
{
    if (!args.empty()) {
        return CommandResult::fail("usage: faults");
    }
    return CommandResult::done(board_.faults().describe());
}

CommandResult Commands::clients(Args args)
{
    if (!args.empty()) {
        return CommandResult::fail("usage: clients");
    }
    // The report function may be unset, and then the list is simply empty.
    return CommandResult::done(clientsReport_ ? clientsReport_() : std::vector<std::string> {});
}

CommandResult Commands::models(Args args)
{
    if (!args.empty()) {
        return CommandResult::fail("usage: models");
    }
    std::vector<std::string> lines;
    for (const auto& m : i2cModels()) {
        lines.push_back("i2c " + std::string(m.name) + ": " + std::string(m.summary));
    }
    for (const auto& m : spiModels()) {
        lines.push_back("spi " + std::string(m.name) + ": " + std::string(m.summary));
    }
    return CommandResult::done(std::move(lines));
}

// Follows a path such as "1:0x70.2:0x71.0": bus 1, then channel 2 of the switch at 0x70, then
// channel 0 of the switch at 0x71 behind it. A plain "1" is the bus itself. On failure it returns
// null with the reason in `error`; `bus` is the root bus number and is set as soon as that part is
// valid.
I2cSegment* Commands::segment(const std::string& where, int& bus, std::string& error)
{
    const std::size_t colon = where.find(':');
    const ParsedNumber b = parseNumber(where.substr(0, colon), 0, Board::kI2cBuses - 1, "bus");
    if (!b.ok) {
        error = b.error;
        return nullptr;
    }
    bus = static_cast<int>(b.value);
    I2cSegment* seg = &board_.busRoot(bus);
    std::size_t at = colon;
    // `at` is the colon before the current hop and `next` the one after it; when there is none,
    // the hop runs to the end of the word and the loop ends after it.
    while (at != std::string::npos) {
        const std::size_t next = where.find(':', at + 1);
        const std::string hop
            = where.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        const std::size_t dot = hop.find('.');
        if (dot == std::string::npos) {
            error = "'" + hop + "' is not SWITCH.CHANNEL";
            return nullptr;
        }
        const ParsedNumber sw = parseNumber(hop.substr(0, dot), 0, 0x7F, "switch address");
        const ParsedNumber ch = parseNumber(hop.substr(dot + 1), 0, 255, "channel");
        if (!sw.ok || !ch.ok) {
            error = !sw.ok ? sw.error : ch.error;
            return nullptr;
        }
        // The switch is looked up on the segment reached so far, not on the root, which is what
        // lets switches be chained.
        I2cDevice* swDevice = seg->find(static_cast<std::uint8_t>(sw.value));
        I2cSegment* behind
            = swDevice == nullptr ? nullptr : swDevice->channel(static_cast<unsigned>(ch.value));
        if (behind == nullptr) {
            error = "no switch channel " + hop + " there";
            return nullptr;
        }
        seg = behind;
        at = next;
    }
    return seg;
}

// The device goes onto the segment last, after the checks and after its model has accepted the
// arguments, so a failed command leaves the segment unchanged.
CommandResult Commands::attach(Args args)
{
    if (args.size() < 3) {
        return CommandResult::fail("usage: attach SEGMENT ADDRESS MODEL [ARG...]");
    }
    int bus = 0;
    std::string error;
    I2cSegment* seg = segment(args[0], bus, error);
    if (seg == nullptr) {
        return CommandResult::fail(error);
    }
    // 0x00-0x07 and 0x78-0x7F are reserved addresses on every I2C bus.
    const ParsedNumber addr = parseNumber(args[1], 0x08, 0x77, "address");
    if (!addr.ok) {
        return CommandResult::fail(addr.error);
    }
    const auto* model = findModel(i2cModels(), args[2]);
    if (model == nullptr) {
        return CommandResult::fail("no model '" + args[2] + "' (try models)");
    }
    const auto address = static_cast<std::uint8_t>(addr.value);
    // An address holds one device, so an occupied one has to be detached first.
    if (seg->find(address) != nullptr) {
        return CommandResult::fail("address " + hexByte(address) + " is taken on " + args[0]);
    }
    // The model gets the root bus number, while the label keeps the segment as it was typed,
    // switch path included.
    const DeviceSite site {board_, bus, address, "i2c " + args[0] + " " + hexByte(address)};
    std::unique_ptr<I2cDevice> device = model->make(site, args.subspan(3), error);
    if (!device) {
        return CommandResult::fail(error);
    }
    seg->attach(address, std::move(device));
    return CommandResult::done();
}

CommandResult Commands::detach(Args args)
{
    if (args.size() != 2) {
        return CommandResult::fail("usage: detach SEGMENT ADDRESS");
    }
    int bus = 0;
    std::string error;
    I2cSegment* seg = segment(args[0], bus, error);
    if (seg == nullptr) {
        return CommandResult::fail(error);
    }
    // The whole 7-bit range is accepted here, wider than in attach; a reserved address simply
    // finds no device.
    const ParsedNumber addr = parseNumber(args[1], 0, 0x7F, "address");
    if (!addr.ok) {
        return CommandResult::fail(addr.error);
    }
    if (!seg->detach(static_cast<std::uint8_t>(addr.value))) {
        return CommandResult::fail(
            "no device at " + hexByte(static_cast<unsigned>(addr.value)) + " on " + args[0]);
    }
    return CommandResult::done();
}

CommandResult Commands::devices(Args args)
{
    if (!args.empty()) {
        return CommandResult::fail("usage: devices");
    }
    std::vector<std::string> lines;
    for (int bus = 0; bus < Board::kI2cBuses; ++bus) {
        // An absent bus gets a line of its own, and its devices are still listed after it.
        if (!board_.busPresent(bus)) {
            lines.push_back("bus " + std::to_string(bus) + " absent");
        }
        board_.busRoot(bus).visit(
            std::to_string(bus), [&](const std::string& where, std::uint8_t addr, I2cDevice& d) {
                std::string line = "i2c " + where + " " + hexByte(addr) + " " + std::string(d.model());
                const std::string state = d.describe();
                if (!state.empty()) {
                    line += ": " + state;
                }
                lines.push_back(std::move(line));
            });
    }
    for (const auto& [key, node] : board_.spiNodes()) {
        std::string line = "spi " + std::to_string(key.first) + "." + std::to_string(key.second) + " "
            + std::string(node.device->model());
        const std::string state = node.device->describe();
        if (!state.empty()) {
            line += ": " + state;
        }
        lines.push_back(std::move(line));
    }
    return CommandResult::done(std::move(lines));
}

// Reads args[0] and args[1] without a size check, so the caller must have made sure of both. Null
// comes with the reason in `error`.
I2cDevice* Commands::findDevice(Args args, std::string& error)
{
    int bus = 0;
    I2cSegment* seg = segment(args[0], bus, error);
    if (seg == nullptr) {
        return nullptr;
    }
    const ParsedNumber addr = parseNumber(args[1], 0, 0x7F, "address");
    if (!addr.ok) {
        error = addr.error;
        return nullptr;
    }
    I2cDevice* d = seg->find(static_cast<std::uint8_t>(addr.value));
    if (d == nullptr) {
        error = "no device at " + hexByte(static_cast<unsigned>(addr.value)) + " on " + args[0];
    }
    return d;
}

CommandResult Commands::device(Args args)
{
    if (args.size() < 3) {
        return CommandResult::fail("usage: device SEGMENT ADDRESS COMMAND...");
    }
    std::string error;
    I2cDevice* d = findDevice(args, error);
    if (d == nullptr) {
        return CommandResult::fail(error);
    }
    // The model sees its own command first: "device 1 0x24 revision 22" reaches it as "revision
    // 22".
    return d->command(args.subspan(2));
}

CommandResult Commands::bus(Args args)
{
    if (args.size() != 2 || (args[1] != "present" && args[1] != "absent")) {
        return CommandResult::fail("usage: bus BUS present|absent");
    }
    const ParsedNumber b = parseNumber(args[0], 0, Board::kI2cBuses - 1, "bus");
    if (!b.ok) {
        return CommandResult::fail(b.error);
    }
    board_.setBusPresent(static_cast<int>(b.value), args[1] == "present");
    return CommandResult::done();
}

// Parses by position: bus, address, kind, then a value for hang and short, then an optional count.
// It takes a bus number and no switch path, and does not ask whether a device is at the address,
// so a fault can be armed ahead of an attach.
CommandResult Commands::fault(Args args)
{
    static const char* const usage = "usage: fault BUS ADDRESS nak [COUNT|always] | hang MS [COUNT|always]"
                                     " | short N [COUNT|always] | clear";
    if (args.size() < 3) {
        return CommandResult::fail(usage);
    }
    const ParsedNumber b = parseNumber(args[0], 0, Board::kI2cBuses - 1, "bus");
    const ParsedNumber a = parseNumber(args[1], 0, 0x7F, "address");
    if (!b.ok || !a.ok) {
        return CommandResult::fail(!b.ok ? b.error : a.error);
    }
    const int bus = static_cast<int>(b.value);
    const auto address = static_cast<std::uint8_t>(a.value);
    const std::string& kind = args[2];
    // With further words "clear" falls through to the usage error, as it is none of the kinds
    // tested below.
    if (kind == "clear" && args.size() == 3) {
        board_.faults().clear(bus, address);
        return CommandResult::done();
    }
    // These defaults fit nak, which has no value: its count, if given, is args[3]. For hang and
    // short args[3] is the value and the count moves to args[4].
    I2cFaults::Kind k = I2cFaults::Kind::Nak;
    std::uint32_t value = 0;
    std::size_t countAt = 3;
    if (kind == "hang" || kind == "short") {
        if (args.size() < 4) {
            return CommandResult::fail(usage);
        }
        k = kind == "hang" ? I2cFaults::Kind::Hang : I2cFaults::Kind::Short;
        const ParsedNumber v = kind == "hang" ? parseNumber(args[3], 0, 600000, "milliseconds")
                                              : parseNumber(args[3], 0, 8192, "byte count");
        if (!v.ok) {
            return CommandResult::fail(v.error);
        }
        value = static_cast<std::uint32_t>(v.value);
        countAt = 4;
    } else if (kind != "nak") {
        return CommandResult::fail(usage);
    }
    if (args.size() > countAt + 1) {
        return CommandResult::fail(usage);
    }
    std::uint32_t count = 1;
    if (args.size() == countAt + 1) {
        bool ok = false;
        std::string error;
        count = countOf(args[countAt], ok, error);
        if (!ok) {
            return CommandResult::fail(error);
        }
    }
    // A count of 0 stands for always, from countOf, and the log line below prints it that way.
    board_.faults().arm(bus, address, k, value, count);
    std::string text = "fault armed: i2c " + std::to_string(bus) + " " + hexByte(address) + " " + kind;
    // A nak line ends in "nak x1"; hang and short show their value first, as in "hang 200 always".
    if (k != I2cFaults::Kind::Nak) {
        text += " " + std::to_string(value);
    }
    board_.log().add(text + (count == 0 ? " always" : " x" + std::to_string(count)));
    return CommandResult::done();
}

CommandResult Commands::gpio(Args args)
{
    // Handled first because its second word is a time, not a line number, and must not meet the
    // line range below.
    if (args.size() == 2 && args[0] == "export-delay") {
        const ParsedNumber ms = parseNumber(args[1], 0, 600000, "milliseconds");
        if (!ms.ok) {
            return CommandResult::fail(ms.error);
        }
        board_.gpio().setExportDelay(ms.value * kMillisecond);
        return CommandResult::done();
    }
    if (args.size() < 2 || (args[0] != "set" && args[0] != "get")) {
        return CommandResult::fail("usage: gpio set LINE 0|1 | gpio get LINE | gpio export-delay MS");
    }
    const ParsedNumber line = parseNumber(args[1], 0, GpioLines::kCount - 1, "line");
    if (!line.ok) {
        return CommandResult::fail(line.error);
    }
    const int n = static_cast<int>(line.value);
    GpioLines& g = board_.gpio();
    // get with an extra word, or set without its level, passes both blocks and ends at the usage
    // error.
    if (args[0] == "get" && args.size() == 2) {
        std::string state = "gpio " + std::to_string(n) + " level " + std::to_string(g.level(n));
        // Direction and edge are reported just for an exported line; the level is shown in both
        // cases.
        if (!g.exported(n)) {
            state += ", not exported";
        } else {
            state += std::string(", ") + (g.isOutput(n) ? "output" : "input") + ", edge "
                + gpioEdgeName(g.edge(n));
        }
        return CommandResult::done({state});
    }
    if (args[0] == "set" && args.size() == 3) {
        const ParsedNumber level = parseNumber(args[2], 0, 1, "level");
        if (!level.ok) {
            return CommandResult::fail(level.error);
        }
        g.drive(n, static_cast<int>(level.value), "control");
        return CommandResult::done();
    }
    return CommandResult::fail("usage: gpio set LINE 0|1 | gpio get LINE | gpio export-delay MS");
}

CommandResult Commands::spi(Args args)
{
    if (args.size() < 2) {
        return CommandResult::fail(
            "usage: spi attach BUS.CS MODEL | spi detach BUS.CS | spi device BUS.CS COMMAND...");
    }
    const std::size_t dot = args[1].find('.');
    const ParsedNumber bus = parseNumber(args[1].substr(0, dot), 0, 255, "SPI bus");
    // A word without a dot has to be caught before substr: npos + 1 wraps to 0, and "2" would be
    // read as bus 2 and chip select 2.
    const ParsedNumber cs = dot == std::string::npos
        ? ParsedNumber {false, 0, "missing .CS"}
        : parseNumber(args[1].substr(dot + 1), 0, 255, "chip select");
    if (!bus.ok || !cs.ok) {
        return CommandResult::fail(!bus.ok ? bus.error : cs.error);
    }
    const int b = static_cast<int>(bus.value);
    const int c = static_cast<int>(cs.value);
    // Each action tests its own argument count, so an unknown action and a wrong count both reach
    // the usage error at the end.
    if (args[0] == "attach" && args.size() >= 3) {
        const auto* model = findModel(spiModels(), args[2]);
        if (model == nullptr) {
            return CommandResult::fail("no SPI model '" + args[2] + "' (try models)");
        }
        if (board_.spiNode(b, c) != nullptr) {
            return CommandResult::fail("spidev" + args[1] + " already has a device");
        }
        std::string error;
        const DeviceSite site {board_, b, static_cast<unsigned>(c), "spi " + args[1]};
        auto device = model->make(site, args.subspan(3), error);
        if (!device) {
            return CommandResult::fail(error);
        }
        board_.attachSpi(b, c, std::move(device));
        return CommandResult::done();
    }
    if (args[0] == "detach" && args.size() == 2) {
        return board_.detachSpi(b, c) ? CommandResult::done()
                                      : CommandResult::fail("no device on spidev" + args[1]);
    }
    if (args[0] == "device" && args.size() >= 3) {
        SpiNode* node = board_.spiNode(b, c);
        if (node == nullptr) {
            return CommandResult::fail("no device on spidev" + args[1]);
        }
        return node->device->command(args.subspan(2));
    }
    return CommandResult::fail(
        "usage: spi attach BUS.CS MODEL | spi detach BUS.CS | spi device BUS.CS COMMAND...");
}

CommandResult Commands::net(Args args)
{
    if (args.size() != 1) {
        return CommandResult::fail("usage: net NAME");
    }
    // An empty level means that nothing drives the net, and is not an error.
    const auto level = board_.nets().level(args[0]);
    return CommandResult::done({"net " + args[0] + " " + (level ? std::to_string(*level) : "undriven")});
}

CommandResult Commands::log(Args args)
{
    // Tested before the number is parsed, as "clear" would fail as a sequence number.
    if (args.size() == 1 && args[0] == "clear") {
        board_.log().clear();
        return CommandResult::done();
    }
    std::uint64_t from = 0;
    if (args.size() == 1) {
        // The range begins at 0, so the conversion to an unsigned number below cannot turn a
        // negative one into a huge one.
        const ParsedNumber n = parseNumber(args[0], 0, INT64_MAX / 2, "sequence number");
        if (!n.ok) {
            return CommandResult::fail(n.error);
        }
        from = static_cast<std::uint64_t>(n.value);
    } else if (!args.empty()) {
        return CommandResult::fail("usage: log [FROM] | log clear");
    }
    std::vector<std::string> lines;
    for (const LogEntry& e : board_.log().since(from)) {
        lines.push_back(TransferLog::format(e));
    }
    return CommandResult::done(std::move(lines));
}

CommandResult Commands::clock(Args args)
{
    // Bare clock answers in simulated microseconds, while advance takes milliseconds.
    if (args.empty()) {
        return CommandResult::done({std::to_string(board_.clock().now())});
    }
    if (args.size() == 2 && args[0] == "advance") {
        // One year is the limit: 31,536,000,000 ms. The LL is needed because the product does not
        // fit in 32 bits.
        const ParsedNumber ms = parseNumber(args[1], 0, 365LL * 24 * 3600 * 1000, "milliseconds");
        if (!ms.ok) {
            return CommandResult::fail(ms.error);
        }
        // Logged before time moves, so that entries made during the advance come after the line
        // that explains them.
        board_.log().add("clock advanced by " + std::to_string(ms.value) + " ms");
        board_.advance(ms.value * kMillisecond);
        return CommandResult::done();
    }
    return CommandResult::fail("usage: clock | clock advance MS");
}

} // namespace boardsim
