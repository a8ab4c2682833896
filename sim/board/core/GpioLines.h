// The processor's GPIO lines as the board sees them: each line's direction,
// the level the host drives on an output, the level the board drives on an
// input, the edge the host asked to be told about, and a count of such
// edges (what the sysfs value file's POLLPRI reports).
#pragma once

#include "Clock.h"
#include "TransferLog.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

namespace boardsim {

enum class GpioEdge { None, Rising, Falling, Both };

const char* gpioEdgeName(GpioEdge edge);

class GpioLines {
public:
    // Lines 0 to 319 exist (ten banks of 32).
    static constexpr int kCount = 320;

    GpioLines(TransferLog& log, const Clock& clock);

    bool valid(int line) const { return line >= 0 && line < kCount; }

    // The host's side, as sysfs offers it. Callers pass valid lines.
    // exportLine returns 0, or EBUSY when the line is exported already.
    int exportLine(int line);
    bool exported(int line) const { return lines_[line].exported; }
    // The line's files exist: it is exported and the export delay is over.
    bool visible(int line) const;
    bool isOutput(int line) const { return lines_[line].output; }
    void setDirection(int line, bool output, int outputLevel);
    // 0, or EPERM for an input.
    int setValue(int line, int level);
    GpioEdge edge(int line) const { return lines_[line].edge; }
    void setEdge(int line, GpioEdge edge) { lines_[line].edge = edge; }
    std::uint64_t events(int line) const { return lines_[line].events; }

    // The board's side: the level the outside world puts on a line. Lines
    // that nothing drives read high (pulled up).
    void drive(int line, int level, std::string_view by);
    // What the value file reads: the host's level on an output, the
    // board's on an input.
    int level(int line) const;
    int external(int line) const { return lines_[line].external; }

    // How long after an export the line's files appear.
    void setExportDelay(Micros delay) { exportDelay_ = delay; }
    Micros exportDelay() const { return exportDelay_; }

    // Device models that follow a line (a reset input, say) are called with
    // the new level whenever it changes.
    void watch(int line, std::function<void(int level)> watcher);
    // Called on every counted edge, so that waiting pollers are looked at.
    void onEdge(std::function<void()> fn) { onEdge_ = std::move(fn); }

private:
    struct Line {
        bool exported = false;
        Micros exportedAt = 0;
        bool output = false;
        int outputLevel = 0;
        int external = 1;
        GpioEdge edge = GpioEdge::None;
        std::uint64_t events = 0;
    };
    void levelChanged(int line, int before);

    TransferLog& log_;
    const Clock& clock_;
    std::vector<Line> lines_;
    Micros exportDelay_ = 0;
    std::multimap<int, std::function<void(int)>> watchers_;
    std::function<void()> onEdge_;
};

} // namespace boardsim
