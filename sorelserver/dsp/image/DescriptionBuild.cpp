/*
 * Turns a callback that writes records into a byte vector. The callback runs once against a sizing
 * allocator to measure what it asks for, then again against arenas created from those
 * measurements. The filled persistent arena is copied into the result before its owner is
 * destroyed.
 */
#include "dsp/image/DescriptionBuild.h"

#include "sdsp/planning.h"

#include <string>

namespace filter::sldsp_rt {

namespace {

constexpr int kRecordAlignment = 4; // records follow each other without padding

// Copying is deleted because two owners would destroy the same arenas.
class State {
public:
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { sdsp_state_destroy(&state_); }
    sdsp_state* get() { return &state_; }

private:
    sdsp_state state_ {};
};

} // namespace

SampleRateNotFoundException::SampleRateNotFoundException(int32_t rate)
    : std::runtime_error("sample rate not found: " + std::to_string(rate))
{
}

DescriptionNoMemory::DescriptionNoMemory()
    : std::runtime_error("no memory for the description")
{
}

std::vector<uint8_t> buildDescription(const std::function<void(sdsp_desc_writer*)>& describe)
{
    sdsp_allocator sizing_allocator {};
    sdsp_sizing sizing {};
    sdsp_sizing_allocator_create(&sizing_allocator, &sizing, kRecordAlignment);
    sdsp_desc_writer measuring {};
    sdsp_desc_writer_init(&sizing_allocator, &measuring);
    try {
        describe(&measuring);
    } catch (...) {
        sdsp_memory_report(&sizing, 0);
        throw;
    }
    sdsp_memory_report(&sizing, 0);

    State state;
    sdsp_allocator arena_allocator {};
    if (sdsp_state_create(&arena_allocator, &sizing, state.get()) != 0) {
        throw DescriptionNoMemory();
    }
    sdsp_desc_writer building {};
    sdsp_desc_writer_init(&arena_allocator, &building);
    // The arenas were sized from the first run, so describe must be repeatable: a second run that
    // asks for more than the first would not fit.
    describe(&building);
    if (!sdsp_builder_ok(&building)) {
        throw DescriptionNoMemory();
    }
    const auto size = static_cast<size_t>(sdsp_sizing_get(&sizing, SDSP_KIND_PERSISTENT, SDSP_BUILD_ARENA));
    const auto* bytes
        = static_cast<const uint8_t*>(sdsp_state_arena(state.get(), SDSP_KIND_PERSISTENT, SDSP_BUILD_ARENA));
    // A measured size of zero gives an empty vector, not an exception.
    if (size == 0 || bytes == nullptr) {
        return {};
    }
    return {bytes, bytes + size};
}

} // namespace filter::sldsp_rt
