/*
 * Delays a mono signal in a ring buffer and scales it by a gain. Create reserves a ring for the
 * longest delay plus one block, init silences it and sets gain 1 and delay 0, and the setters then
 * change those two values. A writing or adding call stores each sample at the write index and
 * reads the output the set delay behind it. A line made for a maximum delay of 0 has no ring and
 * just applies the gain.
 */
#include "sdsp/gain_delay.h"

#include "sdsp/alloc.h"
#include "sdsp/internal.h"

#include <cstring>

struct sdsp_gain_delay {
    float* buffer; // null when the maximum delay is 0
    // The ring length in use, set by init, at which both indices wrap; it may be smaller than the
    // allocated one.
    int32_t capacity;
    int32_t write_index;
    int32_t delay;
    int32_t max_delay;
    float gain;
    int32_t cleared;
    int32_t allocated; // the capacity the buffer was made with
};

namespace {

// maximum delay + block, rounded up to whole alignment units of floats
int capacity_for(int max_delay, int block)
{
    // With an alignment of 32 bytes the unit is 8 floats, so a maximum delay of 100 and a block of
    // 30 take 136.
    const int unit = sdsp_get_alignment() / static_cast<int>(sizeof(float));
    return static_cast<int>(sdsp_internal::round_up(static_cast<size_t>(max_delay) + block, unit));
}

void put(float* out, float value, int mode)
{
    // Any mode other than write adds, so callers have to sort out the silent mode first.
    if (mode == SDSP_MODE_WRITE) {
        *out = value;
    } else {
        *out += value;
    }
}

void process_without_buffer(const sdsp_gain_delay* line, const float* in, float* out, int n, int mode)
{
    if (in == nullptr || (mode != SDSP_MODE_WRITE && mode != SDSP_MODE_ADD)) {
        return;
    }
    // Unit gain needs no arithmetic, and memmove allows the input and output to overlap.
    if (mode == SDSP_MODE_WRITE && line->gain == 1.0f) {
        std::memmove(out, in, static_cast<size_t>(n) * sizeof(float));
        return;
    }
    for (int i = 0; i < n; ++i) {
        put(out + i, line->gain * in[i], mode);
    }
}

} // namespace

void sdsp_gain_delay_create(sdsp_desc_writer* writer, sdsp_gain_delay** out, int max_delay, int block)
{
    if (max_delay < 0 || block < 0) {
        sdsp_set_error(writer, "Delay: Bad maximum %d or block %d", max_delay, block);
        return;
    }
    auto* line = sdsp_internal::request<sdsp_gain_delay>(writer, 1);
    const int capacity = max_delay > 0 ? capacity_for(max_delay, block) : 0;
    line->allocated = capacity;
    line->buffer = capacity > 0 ? sdsp_internal::request<float>(writer, static_cast<size_t>(capacity), false)
                                : nullptr;
    *out = line;
}

// The buffer comes from the builder unzeroed; it is silenced here so that
// the line plays zeros until its input reaches the output.
int sdsp_gain_delay_init(sdsp_gain_delay* line, int max_delay, int block)
{
    if (line == nullptr || max_delay < 0 || block < 0) {
        return SDSP_ERR_ARGUMENT;
    }
    if (max_delay > 0) {
        const int capacity = capacity_for(max_delay, block);
        // Init cannot enlarge the ring: a longer delay or block than create reserved for is
        // refused.
        if (line->buffer == nullptr || capacity > line->allocated) {
            return SDSP_ERR_ARGUMENT;
        }
        line->capacity = capacity;
        std::memset(line->buffer, 0, static_cast<size_t>(capacity) * sizeof(float));
    }
    line->max_delay = max_delay;
    line->gain = 1.0f;
    line->delay = 0;
    line->write_index = 0;
    line->cleared = 1;
    return SDSP_OK;
}

int sdsp_gain_delay_set_delay(sdsp_gain_delay* line, int delay)
{
    if (line == nullptr || delay < 0 || delay > line->max_delay) {
        return SDSP_ERR_ARGUMENT;
    }
    // Only the read position moves. The stored samples stay, so the next call jumps straight to
    // the new distance.
    line->delay = delay;
    return SDSP_OK;
}

int sdsp_gain_delay_get_delay(const sdsp_gain_delay* line, int* out)
{
    if (line == nullptr || out == nullptr) {
        return SDSP_ERR_ARGUMENT;
    }
    *out = line->delay;
    return SDSP_OK;
}

int sdsp_gain_delay_get_gain(const sdsp_gain_delay* line, float* out)
{
    if (line == nullptr || out == nullptr) {
        return SDSP_ERR_ARGUMENT;
    }
    *out = line->gain;
    return SDSP_OK;
}

int sdsp_gain_delay_get_max_delay(const sdsp_gain_delay* line)
{
    return line->max_delay;
}

int sdsp_set_gain(sdsp_gain_delay* line, float gain)
{
    line->gain = gain;
    return SDSP_OK;
}

int sdsp_delay_reset(sdsp_gain_delay* line)
{
    // Nothing to clear if no call has used the ring since it was last silenced. Delay and gain
    // survive a reset.
    if (line->cleared == 0 && line->buffer != nullptr) {
        std::memset(line->buffer, 0, static_cast<size_t>(line->capacity) * sizeof(float));
        line->write_index = 0;
    }
    line->cleared = 1;
    return SDSP_OK;
}

int sdsp_gain_delay_process(sdsp_gain_delay* line, const float* in, float* out, int n, int mode)
{
    if (line->buffer == nullptr) {
        process_without_buffer(line, in, out, n, mode);
        return SDSP_OK;
    }
    line->cleared = 0;
    const int capacity = line->capacity;
    const bool emit = mode == SDSP_MODE_WRITE || mode == SDSP_MODE_ADD;
    // Without input the line plays its latest n stored samples again, at the present delay and
    // gain, and leaves the write index alone. The block added to the capacity keeps them readable
    // even at full delay. With capacity 8, write index 2, delay 3 and n = 4, reading starts at 2 -
    // 7 + 8 = 3.
    if (in == nullptr) {
        if (!emit) {
            return SDSP_OK;
        }
        // Reading starts delay + n samples behind the write index.
        int read = ((line->write_index - line->delay - n) % capacity + capacity) % capacity;
        for (int i = 0; i < n; ++i) {
            put(out + i, line->gain * line->buffer[read], mode);
            read = read + 1 == capacity ? 0 : read + 1;
        }
        return SDSP_OK;
    }
    int write = line->write_index;
    // With capacity 8, write index 2 and delay 5, reading starts at 2 - 5 + 8 = 5.
    int read = write - line->delay < 0 ? write - line->delay + capacity : write - line->delay;
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        if (emit) {
            // Stored before the read below, so a delay of 0 gives back the sample of this same
            // step.
            line->buffer[write] = x;
            put(out + i, line->gain * line->buffer[read], mode);
        }
        write = write + 1 == capacity ? 0 : write + 1;
        read = read + 1 == capacity ? 0 : read + 1;
    }
    line->write_index = write;
    return SDSP_OK;
}
