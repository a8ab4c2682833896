/*
 * Holds a record per line and derives the level others see from it by direction: the host's value
 * on an output, the board's on an input. setDirection, setValue and drive note that level, change
 * the record and pass the old level to levelChanged, which does nothing unless the derived level
 * moved. Line numbers index the records unchecked, so a caller tests valid() first.
 */
#include "GpioLines.h"

#include <cerrno>
#include <string>

namespace boardsim {

const char* gpioEdgeName(GpioEdge edge)
{
    switch (edge) {
    case GpioEdge::None:
        return "none";
    case GpioEdge::Rising:
        return "rising";
    case GpioEdge::Falling:
        return "falling";
    case GpioEdge::Both:
        return "both";
    }
    return "none";
}

GpioLines::GpioLines(TransferLog& log, const Clock& clock)
    : log_(log)
    , clock_(clock)
    , lines_(kCount)
{
}

int GpioLines::exportLine(int line)
{
    Line& l = lines_[line];
    if (l.exported) {
        return EBUSY;
    }
    l.exported = true;
    l.exportedAt = clock_.now();
    return 0;
}

bool GpioLines::visible(int line) const
{
    const Line& l = lines_[line];
    // Exported at 1000 with a delay of 500, the line shows from 1500 on.
    return l.exported && clock_.now() - l.exportedAt >= exportDelay_;
}

int GpioLines::level(int line) const
{
    const Line& l = lines_[line];
    return l.output ? l.outputLevel : l.external;
}

void GpioLines::setDirection(int line, bool output, int outputLevel)
{
    // Read before the direction flips, because level() picks its source by direction: a pulled-up
    // input made an output at 0 goes from 1 to 0.
    const int before = level(line);
    lines_[line].output = output;
    if (output) {
        lines_[line].outputLevel = outputLevel != 0 ? 1 : 0;
    }
    levelChanged(line, before);
}

int GpioLines::setValue(int line, int level)
{
    if (!lines_[line].output) {
        return EPERM;
    }
    const int before = this->level(line);
    lines_[line].outputLevel = level != 0 ? 1 : 0;
    levelChanged(line, before);
    return 0;
}

void GpioLines::drive(int line, int level, std::string_view by)
{
    const int lvl = level != 0 ? 1 : 0;
    // The board's own level is compared, not level(), so a new one is kept and logged even while
    // the host's output hides it.
    if (lines_[line].external == lvl) {
        return;
    }
    const int before = this->level(line);
    lines_[line].external = lvl;
    std::string text = "gpio " + std::to_string(line) + " level " + std::to_string(lvl) + " by ";
    text += by;
    if (lines_[line].output) {
        text += " (host drives it as an output)";
    }
    log_.add(std::move(text));
    levelChanged(line, before);
}

void GpioLines::watch(int line, std::function<void(int)> watcher)
{
    watchers_.emplace(line, std::move(watcher));
}

void GpioLines::levelChanged(int line, int before)
{
    const int now = level(line);
    if (now == before) {
        return;
    }
    Line& l = lines_[line];
    // Only an input raises the interrupt behind the value file's POLLPRI,
    // and only for the edges the host asked for.
    const bool rising = now == 1;
    // The direction tested is the one after the change, so turning an output into an input can
    // count an edge.
    const bool counted = !l.output
        && (l.edge == GpioEdge::Both || (rising && l.edge == GpioEdge::Rising)
            || (!rising && l.edge == GpioEdge::Falling));
    if (counted) {
        ++l.events;
        if (onEdge_) {
            onEdge_();
        }
    }
    const auto [first, last] = watchers_.equal_range(line);
    for (auto it = first; it != last; ++it) {
        it->second(now);
    }
}

} // namespace boardsim
