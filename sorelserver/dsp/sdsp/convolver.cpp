#include "sdsp/convolver.h"

#include "sdsp/fft.h"
#include "sdsp/internal.h"
#include "sdsp/vector.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kMaxPartitions = 128;
constexpr int kMaxChannels = 64; // the width of the set masks
// Spectra are held split: the real parts of the bins, then, at `half`
// floats (whole 64-byte lines), their imaginary parts. The
// multiply-accumulate then works on plain float arrays, with no shuffles,
// and each part starts aligned for it.
constexpr size_t kStrideFloats = 16;
// Bin 0's real part of an empty delay-line slot.
constexpr float kEmptySlot = FLT_MAX;

struct FilterEntry {
    float* spectra; // P spectra at the convolver's stride; partition p at n - 1 - p
    int32_t partitions; // n
    int32_t input;
    int32_t output;
};

struct FilterSet {
    FilterEntry* entries;
    int32_t count;
    uint64_t input_mask;
    uint64_t output_mask;
    float* spectra; // max_filters x P spectra; entry e owns the e-th run of P
};

using BlockRunner = int (*)(sdsp_fdl_convolver*, const float* const*, int, float* const*, int, int, int);

} // namespace

struct sdsp_fdl_convolver {
    int32_t n; // FFT size
    int32_t hop; // H = N/2
    int32_t bins; // H + 1
    int32_t inputs;
    int32_t outputs;
    int32_t channels; // max(inputs, outputs)
    int32_t partitions; // P
    int32_t max_filters;
    int32_t call_length;
    int32_t diagonal;

    int32_t fill; // samples gathered in the current hop (buffered)
    int32_t position; // delay-line position

    sdsp_fft_plan* forward;
    sdsp_fft_plan* inverse;

    int32_t swap_pending;
    int32_t active;
    int32_t pending_open;
    int32_t current;

    FilterSet* sets;
    int32_t set_count;

    float* delay_line; // inputs x slots spectra
    int32_t slots; // P, or P - 1 when diagonal
    float* accumulators; // per output, or one when diagonal (scratch)
    float* extra; // the new block's spectrum when diagonal (scratch)
    float* time; // N floats (scratch)
    float* load; // N floats (scratch): the time buffer unless double-buffered

    float* out_hops; // per output, H floats (buffered only)
    float* in_hops; // per input, H floats (buffered only)
    float* history; // per input, H floats: the previous hop

    BlockRunner process;
    int32_t flushed;

    int32_t stride; // floats per spectrum: 2 x half
    int32_t half; // floats from a spectrum's real parts to its imaginary parts
    float* bins_work; // 2 x bins + 2 floats (scratch): the FFT's interleaved bins
    int32_t max_length; // L
    int32_t buffered;
};

namespace {

bool valid_config(const sdsp_fdl_config* c)
{
    return c != nullptr && sdsp_internal::is_pow2(c->fft_size) && c->fft_size >= 2 && c->max_length >= 1
        && c->inputs >= 1 && c->inputs <= kMaxChannels && c->outputs >= 1 && c->outputs <= kMaxChannels
        && c->max_filters >= 1 && c->call_length >= 0;
}

int partitions_for(int length, int hop)
{
    return static_cast<int>((static_cast<int64_t>(hop) + length - 1) / hop);
}

bool is_buffered(const sdsp_fdl_config* c)
{
    return c->call_length != c->fft_size / 2;
}

#if defined(__x86_64__)
// The multiply-accumulate is most of the convolver's time on long filters:
// built for the machine's vector width, chosen once when the program loads.
#define SDSP_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define SDSP_VECTOR_CLONES
#endif

// acc += a x b over split spectra of `bins` bins, imaginary parts at `half`.
SDSP_VECTOR_CLONES
void mac_split(
    float* __restrict acc, const float* __restrict a, const float* __restrict b, int bins, int half)
{
    float* __restrict acc_im = acc + half;
    const float* __restrict a_im = a + half;
    const float* __restrict b_im = b + half;
    for (int k = 0; k < bins; ++k) {
        acc[k] += a[k] * b[k] - a_im[k] * b_im[k];
        acc_im[k] += a[k] * b_im[k] + a_im[k] * b[k];
    }
}

float* slot(const sdsp_fdl_convolver* c, int input, int index)
{
    return c->delay_line + (static_cast<size_t>(input) * c->slots + index) * c->stride;
}

float* spectrum(const sdsp_fdl_convolver* c, const FilterEntry& e, int index)
{
    return e.spectra + static_cast<size_t>(index) * c->stride;
}

float* hop_of(const sdsp_fdl_convolver* c, float* base, int channel)
{
    return base + static_cast<size_t>(channel) * c->hop;
}

// The transform of N samples, split into dst and scaled by `scale`.
void forward_split(const sdsp_fdl_convolver* c, const float* time, float* dst, float scale = 1.0f)
{
    sdsp_fft_real_forward(c->forward, time, c->bins_work);
    float* dst_im = dst + c->half;
    for (size_t k = 0; k < static_cast<size_t>(c->bins); ++k) {
        dst[k] = c->bins_work[2 * k] * scale;
        dst_im[k] = c->bins_work[2 * k + 1] * scale;
    }
}

void mark_slots_empty(sdsp_fdl_convolver* c)
{
    for (int i = 0; i < c->inputs; ++i) {
        for (int k = 0; k < c->slots; ++k) {
            slot(c, i, k)[0] = kEmptySlot;
        }
    }
}

bool is_empty(const float* spectrum)
{
    return spectrum[0] == kEmptySlot;
}

// time = the input's previous hop followed by its new hop (silence for an
// input the caller did not give); the new hop becomes the history. Every
// input's history is kept current, so a filter set that starts using an
// input later sees its real previous hop.
void gather(sdsp_fdl_convolver* c, int input, const float* const* in, int in_count)
{
    float* history = hop_of(c, c->history, input);
    const size_t bytes = static_cast<size_t>(c->hop) * sizeof(float);
    std::memcpy(c->time, history, bytes);
    const float* fresh = input < in_count ? in[input] : nullptr;
    if (fresh != nullptr) {
        std::memcpy(c->time + c->hop, fresh, bytes);
        std::memcpy(history, fresh, bytes);
    } else {
        std::memset(c->time + c->hop, 0, bytes);
        std::memset(history, 0, bytes);
    }
}

// Inverse-transforms an accumulated spectrum and writes or adds the last H
// samples, the valid part of overlap-save. The filters carry the 1/N.
void emit_spectrum(sdsp_fdl_convolver* c, const float* accumulator, float* out, int mode)
{
    const float* accumulator_im = accumulator + c->half;
    for (size_t k = 0; k < static_cast<size_t>(c->bins); ++k) {
        c->bins_work[2 * k] = accumulator[k];
        c->bins_work[2 * k + 1] = accumulator_im[k];
    }
    sdsp_fft_real_inverse_unscaled(c->inverse, c->bins_work, c->time);
    sdsp_internal::emit(out, c->time + c->hop, c->hop, mode);
}

void write_silence(const sdsp_fdl_convolver* c, float* out, int mode)
{
    if (mode == SDSP_MODE_WRITE) {
        std::memset(out, 0, static_cast<size_t>(c->hop) * sizeof(float));
    }
}

void matrix_block(sdsp_fdl_convolver* c, const FilterSet& set, const float* const* in, int in_count,
    float* const* out, int out_count, int mode)
{
    const int P = c->partitions;
    for (int i = 0; i < c->inputs; ++i) {
        gather(c, i, in, in_count);
        if ((set.input_mask >> i) & 1u) {
            forward_split(c, c->time, slot(c, i, c->position));
        }
    }
    c->position = c->position + 1 == P ? 0 : c->position + 1;
    if (mode != SDSP_MODE_WRITE && mode != SDSP_MODE_ADD) {
        return;
    }
    const int outputs = std::min(out_count, c->outputs);
    for (int j = 0; j < outputs; ++j) {
        if ((set.output_mask >> j) & 1u) {
            std::memset(c->accumulators + static_cast<size_t>(j) * c->stride, 0,
                static_cast<size_t>(c->stride) * sizeof(float));
        }
    }
    // The slot at the new position is the oldest, so spectrum k meets the
    // block of P - 1 - k hops ago: a filter of fewer partitions than P is
    // paired from the oldest slot on.
    for (int f = 0; f < set.count; ++f) {
        const FilterEntry& e = set.entries[f];
        if (e.output >= outputs) {
            continue;
        }
        float* acc = c->accumulators + static_cast<size_t>(e.output) * c->stride;
        int index = c->position;
        for (int k = 0; k < e.partitions; ++k) {
            const float* x = slot(c, e.input, index);
            if (!is_empty(x)) {
                mac_split(acc, spectrum(c, e, k), x, c->bins, c->half);
            }
            index = index + 1 == P ? 0 : index + 1;
        }
    }
    for (int j = 0; j < outputs; ++j) {
        if ((set.output_mask >> j) & 1u) {
            emit_spectrum(c, c->accumulators + static_cast<size_t>(j) * c->stride, out[j], mode);
        } else {
            write_silence(c, out[j], mode);
        }
    }
}

// Entry j maps input j to output j; the delay line keeps the P - 1 previous
// blocks of each input. Partition p meets the block of p hops ago, so the
// response is aligned to the newest block whatever the filter's length.
void diagonal_block(sdsp_fdl_convolver* c, const FilterSet& set, const float* const* in, int in_count,
    float* const* out, int out_count, int mode)
{
    const int slots = c->slots;
    const bool emit = mode == SDSP_MODE_WRITE || mode == SDSP_MODE_ADD;
    for (int j = 0; j < c->inputs; ++j) {
        gather(c, j, in, in_count);
        if (j >= set.count) {
            continue;
        }
        const FilterEntry& e = set.entries[j];
        forward_split(c, c->time, c->extra);
        if (emit && j < out_count) {
            std::memset(c->accumulators, 0, static_cast<size_t>(c->stride) * sizeof(float));
            mac_split(c->accumulators, c->extra, spectrum(c, e, e.partitions - 1), c->bins, c->half);
            for (int d = 1; d < e.partitions; ++d) {
                const float* x = slot(c, j, (c->position + 1 - d + slots) % slots);
                if (!is_empty(x)) {
                    mac_split(c->accumulators, spectrum(c, e, e.partitions - 1 - d), x, c->bins, c->half);
                }
            }
            emit_spectrum(c, c->accumulators, out[j], mode);
        }
        if (slots > 0) {
            std::memcpy(slot(c, j, (c->position + 1) % slots), c->extra,
                static_cast<size_t>(c->stride) * sizeof(float));
        }
    }
    if (mode == SDSP_MODE_WRITE) {
        for (int j = set.count; j < std::min(out_count, c->outputs); ++j) {
            write_silence(c, out[j], mode);
        }
    }
    c->position = slots > 0 ? (c->position + 1) % slots : 0;
}

void run_block(
    sdsp_fdl_convolver* c, const float* const* in, int in_count, float* const* out, int out_count, int mode)
{
    if (c->swap_pending != 0) {
        c->current = (c->current + 1) % c->set_count;
        mark_slots_empty(c);
        c->position = 0;
        c->swap_pending = 0;
    }
    const FilterSet& set = c->sets[c->current];
    if (c->diagonal != 0) {
        diagonal_block(c, set, in, in_count, out, out_count, mode);
    } else {
        matrix_block(c, set, in, in_count, out, out_count, mode);
    }
}

int process_aligned(sdsp_fdl_convolver* c, const float* const* in, int in_count, float* const* out,
    int out_count, int n, int mode)
{
    if (c->active == 0) {
        return SDSP_ERR_NOT_READY;
    }
    if (n != c->hop) {
        return SDSP_ERR_ARGUMENT;
    }
    run_block(c, in, in_count, out, out_count, mode);
    return SDSP_OK;
}

// Gathers the caller's samples into the input hops and hands out the output
// hops, so the output trails the input by exactly H samples.
int process_buffered(sdsp_fdl_convolver* c, const float* const* in, int in_count, float* const* out,
    int out_count, int n, int mode)
{
    if (c->active == 0) {
        return SDSP_ERR_NOT_READY;
    }
    const int inputs = std::min(in_count, c->inputs);
    const int outputs = std::min(out_count, c->outputs);
    for (int done = 0; done < n;) {
        const int take = std::min(c->hop - c->fill, n - done);
        const size_t bytes = static_cast<size_t>(take) * sizeof(float);
        for (int i = 0; i < c->inputs; ++i) {
            float* hop = hop_of(c, c->in_hops, i) + c->fill;
            if (i < inputs && in[i] != nullptr) {
                std::memcpy(hop, in[i] + done, bytes);
            } else {
                std::memset(hop, 0, bytes);
            }
        }
        for (int j = 0; j < outputs; ++j) {
            sdsp_internal::emit(out[j] + done, hop_of(c, c->out_hops, j) + c->fill, take, mode);
        }
        c->fill += take;
        done += take;
        if (c->fill == c->hop) {
            c->fill = 0;
            float* in_hops[kMaxChannels];
            float* out_hops[kMaxChannels];
            for (int i = 0; i < c->inputs; ++i) {
                in_hops[i] = hop_of(c, c->in_hops, i);
            }
            for (int j = 0; j < c->outputs; ++j) {
                out_hops[j] = hop_of(c, c->out_hops, j);
            }
            run_block(c, in_hops, c->inputs, out_hops, c->outputs, SDSP_MODE_WRITE);
        }
    }
    return SDSP_OK;
}

// count x per floats; a count no allocator grants when that overflows, so
// the request fails and the writer reports it.
size_t floats(int64_t count, int64_t per)
{
    const int64_t total = count * per;
    if (total < 0 || total > INT32_MAX / static_cast<int64_t>(sizeof(float))) {
        return SIZE_MAX / sizeof(float);
    }
    return static_cast<size_t>(total);
}

void store_geometry(sdsp_fdl_convolver* c, const sdsp_fdl_config* config)
{
    c->n = config->fft_size;
    c->hop = config->fft_size / 2;
    c->bins = c->hop + 1;
    c->inputs = config->inputs;
    c->outputs = config->outputs;
    c->channels = std::max(config->inputs, config->outputs);
    c->partitions = partitions_for(config->max_length, c->hop);
    c->max_filters = config->max_filters;
    c->call_length = config->call_length;
    c->diagonal = config->inputs == config->outputs && config->outputs == config->max_filters ? 1 : 0;
    c->set_count = config->double_buffered != 0 ? 2 : 1;
    c->slots = c->diagonal != 0 ? c->partitions - 1 : c->partitions;
    c->half = static_cast<int32_t>(sdsp_internal::round_up(static_cast<size_t>(c->bins), kStrideFloats));
    c->stride = 2 * c->half;
    c->max_length = config->max_length;
    c->buffered = is_buffered(config) ? 1 : 0;
}

bool same_geometry(const sdsp_fdl_convolver* c, const sdsp_fdl_config* config)
{
    return valid_config(config) && c->n == config->fft_size && c->inputs == config->inputs
        && c->outputs == config->outputs && c->max_filters == config->max_filters
        && c->max_length == config->max_length && c->set_count == (config->double_buffered != 0 ? 2 : 1)
        && c->buffered == (is_buffered(config) ? 1 : 0);
}

// Every request of a sizing pass returns the same dummy area, so the
// builder never reads back what it stored in requested memory: the record
// is assembled in `g` and stored last.
void request_memory(sdsp_desc_writer* w, sdsp_fdl_convolver& g)
{
    sdsp_fft_create(w, &g.forward, g.n, 0, SDSP_FFT_REAL);
    sdsp_fft_create(w, &g.inverse, g.n, 1, SDSP_FFT_REAL);
    g.time = sdsp_internal::request_scratch<float>(w, static_cast<size_t>(g.n));
    g.bins_work = sdsp_internal::request_scratch<float>(w, 2 * static_cast<size_t>(g.bins) + 2);
    g.load = g.set_count == 2 ? sdsp_internal::request_scratch<float>(w, static_cast<size_t>(g.n)) : g.time;
    g.sets = sdsp_internal::request<FilterSet>(w, static_cast<size_t>(g.set_count));
    for (int s = 0; s < g.set_count; ++s) {
        g.sets[s].entries = sdsp_internal::request<FilterEntry>(w, static_cast<size_t>(g.max_filters));
        g.sets[s].spectra = sdsp_internal::request<float>(
            w, floats(static_cast<int64_t>(g.max_filters) * g.partitions, g.stride), false);
    }
    g.delay_line
        = sdsp_internal::request<float>(w, floats(static_cast<int64_t>(g.inputs) * g.slots, g.stride), false);
    g.accumulators
        = sdsp_internal::request_scratch<float>(w, floats(g.diagonal != 0 ? 1 : g.outputs, g.stride));
    if (g.diagonal != 0) {
        g.extra = sdsp_internal::request_scratch<float>(w, static_cast<size_t>(g.stride));
    }
    g.history = sdsp_internal::request<float>(w, floats(g.inputs, g.hop));
    if (g.buffered != 0) {
        g.out_hops = sdsp_internal::request<float>(w, floats(g.outputs, g.hop));
        g.in_hops = sdsp_internal::request<float>(w, floats(g.inputs, g.hop));
    }
}

} // namespace

void sdsp_fdl_convolver_create(
    sdsp_desc_writer* writer, sdsp_fdl_convolver** out, const sdsp_fdl_config* config)
{
    if (!valid_config(config)) {
        sdsp_set_error(writer, "FDL: Bad configuration");
        return;
    }
    sdsp_desc_writer child;
    sdsp_builder_enter(writer, &child);
    auto* c = sdsp_internal::request<sdsp_fdl_convolver>(&child, 1);
    const int partitions = partitions_for(config->max_length, config->fft_size / 2);
    if (partitions > kMaxPartitions) {
        sdsp_set_error(writer, "FDL: Too many partitions (%d)", partitions);
        sdsp_builder_leave(writer, &child);
        return;
    }
    sdsp_fdl_convolver g {};
    store_geometry(&g, config);
    request_memory(&child, g);
    *c = g;
    sdsp_builder_leave(writer, &child);
    *out = c;
}

int sdsp_fdl_convolver_init(sdsp_fdl_convolver* c, const sdsp_fdl_config* config)
{
    if (c == nullptr || !same_geometry(c, config)) {
        return SDSP_ERR_ARGUMENT;
    }
    c->call_length = config->call_length;
    c->process = c->buffered != 0 ? process_buffered : process_aligned;
    c->fill = 0;
    c->position = 0;
    c->swap_pending = 0;
    c->active = 0;
    c->pending_open = 0;
    c->current = 0;
    for (int s = 0; s < c->set_count; ++s) {
        c->sets[s].count = 0;
        c->sets[s].input_mask = 0;
        c->sets[s].output_mask = 0;
    }
    int result = sdsp_fft_init(c->forward, c->n, 0, SDSP_FFT_REAL);
    if (result == SDSP_OK) {
        result = sdsp_fft_init(c->inverse, c->n, 1, SDSP_FFT_REAL);
    }
    if (result != SDSP_OK) {
        return result;
    }
    if (c->buffered != 0) {
        std::memset(c->in_hops, 0, static_cast<size_t>(c->inputs) * c->hop * sizeof(float));
    }
    c->flushed = 0;
    return sdsp_fdl_convolver_flush(c);
}

int sdsp_fdl_convolver_process(
    void* object, const float* const* in, int in_count, float* const* out, int out_count, int n, int mode)
{
    auto* c = static_cast<sdsp_fdl_convolver*>(object);
    c->flushed = 0;
    return c->process(c, in, in_count, out, out_count, n, mode);
}

int sdsp_fdl_convolver_flush(void* object)
{
    auto* c = static_cast<sdsp_fdl_convolver*>(object);
    if (c->flushed != 0) {
        return SDSP_OK;
    }
    std::memset(c->history, 0, static_cast<size_t>(c->inputs) * c->hop * sizeof(float));
    if (c->buffered != 0) {
        std::memset(c->out_hops, 0, static_cast<size_t>(c->outputs) * c->hop * sizeof(float));
    }
    mark_slots_empty(c);
    c->flushed = 1;
    return SDSP_OK;
}

int sdsp_fdl_convolver_get_latency(void* object)
{
    const auto* c = static_cast<const sdsp_fdl_convolver*>(object);
    return c->buffered != 0 ? c->hop : 0;
}

int sdsp_fdl_convolver_fits(const sdsp_fdl_convolver* c, int inputs, int outputs, int length)
{
    const bool fits = c->inputs >= inputs && c->outputs >= outputs && length >= 0
        && partitions_for(length, c->hop) <= c->partitions;
    return fits ? SDSP_OK : SDSP_ERR_NOT_READY;
}

int sdsp_fdl_convolver_set_filter(sdsp_fdl_convolver* c, int input, int output, const float* taps, int length)
{
    if (c == nullptr || input < 0 || input >= c->inputs || output < 0 || output >= c->outputs
        || taps == nullptr || length < 1 || length > c->max_length) {
        return SDSP_ERR_ARGUMENT;
    }
    FilterSet& set = c->sets[(c->current + 1) % c->set_count];
    if (c->pending_open == 0) {
        set.count = 0;
        set.input_mask = 0;
        set.output_mask = 0;
        c->pending_open = 1;
    }
    c->swap_pending = 0;
    if (set.count >= c->max_filters) {
        return SDSP_ERR_ARGUMENT;
    }
    if (c->diagonal != 0 && (input != set.count || output != set.count)) {
        return SDSP_ERR_NOT_READY;
    }
    FilterEntry& e = set.entries[set.count];
    e = {set.spectra + static_cast<size_t>(set.count) * c->partitions * c->stride,
        partitions_for(length, c->hop), input, output};
    ++set.count;
    set.input_mask |= uint64_t {1} << input;
    set.output_mask |= uint64_t {1} << output;
    for (int p = 0; p < e.partitions; ++p) {
        const int chunk = std::min(c->hop, length - p * c->hop);
        std::memcpy(
            c->load, taps + static_cast<size_t>(p) * c->hop, static_cast<size_t>(chunk) * sizeof(float));
        std::memset(c->load + chunk, 0, static_cast<size_t>(c->n - chunk) * sizeof(float));
        forward_split(c, c->load, spectrum(c, e, e.partitions - 1 - p), 1.0f / static_cast<float>(c->n));
    }
    return SDSP_OK;
}

int sdsp_fdl_convolver_commit(sdsp_fdl_convolver* c)
{
    if (c->pending_open == 0) {
        return SDSP_ERR_NOT_READY;
    }
    c->pending_open = 0;
    c->active = 1;
    c->swap_pending = 1;
    return SDSP_OK;
}

int sdsp_fdl_convolver_discard(sdsp_fdl_convolver* c)
{
    c->pending_open = 0;
    c->swap_pending = 0;
    return SDSP_OK;
}

int sdsp_fdl_convolver_set_matrix(
    sdsp_fdl_convolver* c, const float* const* const* taps, int rows, int columns, int length)
{
    if (c == nullptr || taps == nullptr) {
        return SDSP_ERR_ARGUMENT;
    }
    for (int i = 0; i < std::min(rows, c->inputs); ++i) {
        for (int j = 0; taps[i] != nullptr && j < std::min(columns, c->outputs); ++j) {
            if (taps[i][j] == nullptr) {
                continue;
            }
            const int result = sdsp_fdl_convolver_set_filter(c, i, j, taps[i][j], length);
            if (result != SDSP_OK) {
                sdsp_fdl_convolver_discard(c);
                return result;
            }
        }
    }
    return sdsp_fdl_convolver_commit(c);
}

int sdsp_fdl_convolver_set_matrix_from(sdsp_fdl_convolver* c, const sdsp_filter_matrix* matrix, int length)
{
    if (matrix == nullptr) {
        return SDSP_ERR_ARGUMENT;
    }
    return sdsp_fdl_convolver_set_matrix(c, matrix->taps, matrix->rows, matrix->columns, length);
}

int sdsp_fdl_convolver_deactivate(sdsp_fdl_convolver* c)
{
    c->active = 0;
    return SDSP_OK;
}
