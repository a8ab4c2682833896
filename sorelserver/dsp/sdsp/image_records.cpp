/*
 * Lays down filter descriptions as consecutive word records in the build arena of a description
 * writer. The format record, section header and delay-gain cell fill the requested words directly;
 * the other fixed parts go through write_words, and float arrays follow through request_floats.
 * The result is read from the writer once the last request is made, so the results of earlier
 * steps in a cell can be dropped. A reader depends on the exact order of the requests, because
 * nothing but the stored counts separates one part from the next.
 */
#include "sdsp/image_records.h"

#include "sdsp/internal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int kFormat = 1;
constexpr int kBassControlVersion = 5;
constexpr int kIirKind = 0;
constexpr int kDelayGainKind = 1;

// The kind each bass-control section number must have.
constexpr std::array<int, 5> kSectionKinds {kIirKind, kIirKind, kDelayGainKind, kIirKind, kDelayGainKind};

int status(const sdsp_desc_writer* writer)
{
    // A failed writer keeps failing, so this one check after the last request also covers the
    // requests before it.
    return sdsp_builder_ok(writer) ? SDSP_OK : SDSP_ERR_NO_MEMORY;
}

// One record of whole words.
int write_words(sdsp_desc_writer* writer, std::initializer_list<int32_t> words)
{
    auto* record = sdsp_internal::request<int32_t>(writer, words.size());
    std::copy(words.begin(), words.end(), record);
    return status(writer);
}

bool bad_array(const float* values, int count)
{
    // Null is accepted for an empty array, since nothing is read from it then.
    return count < 0 || (count > 0 && values == nullptr);
}

} // namespace

namespace sdsp_internal {

void request_floats(sdsp_desc_writer* writer, const float* values, int count)
{
    // 70 floats become requests of 32, 32 and 6 words; a count of 0 makes no request at all.
    for (int done = 0; done < count; done += kTapPiece) {
        const int piece = std::min(kTapPiece, count - done);
        auto* words = request<float>(writer, static_cast<size_t>(piece));
        std::memcpy(words, values + done, static_cast<size_t>(piece) * sizeof(float));
    }
}

} // namespace sdsp_internal

int sdsp_desc_write_format(sdsp_desc_writer* writer, int version)
{
    auto* record = sdsp_internal::request<int32_t>(writer, 2);
    if (version != kBassControlVersion) {
        return SDSP_ERR_ARGUMENT;
    }
    record[0] = kFormat;
    record[1] = version;
    return status(writer);
}

int sdsp_desc_write_section_header(sdsp_desc_writer* writer, int kind, int section, int cells)
{
    auto* record = sdsp_internal::request<int32_t>(writer, 3);
    // The range test must come first, as it guards the table lookup. Section 2 with kind 1 passes;
    // section 2 with kind 0 is refused.
    if (section < 0 || static_cast<size_t>(section) >= kSectionKinds.size()
        || kSectionKinds[static_cast<size_t>(section)] != kind) {
        return SDSP_ERR_ARGUMENT;
    }
    record[0] = section;
    record[1] = kind;
    record[2] = cells;
    return status(writer);
}

int sdsp_desc_write_iir_cell(
    sdsp_desc_writer* writer, int position, int input, int output, const float* biquads, int count)
{
    if (bad_array(biquads, count)) {
        return SDSP_ERR_ARGUMENT;
    }
    (void)write_words(writer, {position, input, output, count});
    for (int i = 0; i < count; ++i) {
        // Each biquad advances the source by five floats, so a cell with 3 biquads takes 4 + 15 =
        // 19 words.
        sdsp_internal::request_floats(writer, biquads + static_cast<ptrdiff_t>(i) * 5, 5);
    }
    return status(writer);
}

int sdsp_desc_write_delay_gain_cell(
    sdsp_desc_writer* writer, int position, int input, int output, int delay, float gain)
{
    auto* record = sdsp_internal::request<int32_t>(writer, 5);
    record[0] = position;
    record[1] = input;
    record[2] = output;
    record[3] = delay;
    // Copies the bit pattern into the integer word; a plain assignment would convert the value and
    // turn a gain of 0.5 into 0.
    std::memcpy(&record[4], &gain, sizeof gain);
    return status(writer);
}

int sdsp_desc_write_matrix_header(sdsp_desc_writer* writer, int kind, int tag, int cells)
{
    return write_words(writer, {kFormat, kind, tag, cells});
}

int sdsp_desc_write_fiir_cell(sdsp_desc_writer* writer, int channel, const float* taps, int tap_count,
    const float* biquads, int biquad_count)
{
    // Both arrays are checked before the first request, so a refused cell leaves the arena
    // position where it was.
    if (bad_array(taps, tap_count) || bad_array(biquads, biquad_count)) {
        return SDSP_ERR_ARGUMENT;
    }
    (void)write_words(writer, {channel, tap_count, biquad_count});
    // The taps must precede the biquads: with 70 taps and 2 biquads the record is 3 + 70 + 8 = 81
    // words.
    sdsp_internal::request_floats(writer, taps, tap_count);
    for (int i = 0; i < biquad_count; ++i) {
        sdsp_internal::request_floats(writer, biquads + static_cast<ptrdiff_t>(i) * 4, 4);
    }
    return status(writer);
}

int sdsp_desc_write_drfir_cell(sdsp_desc_writer* writer, int position, int input, int output, int delay_hi,
    const float* taps_lo, int count_lo, const float* taps_hi, int count_hi)
{
    if (bad_array(taps_lo, count_lo) || bad_array(taps_hi, count_hi)) {
        return SDSP_ERR_ARGUMENT;
    }
    (void)write_words(writer, {position, input, output, delay_hi, count_lo, count_hi});
    sdsp_internal::request_floats(writer, taps_lo, count_lo);
    sdsp_internal::request_floats(writer, taps_hi, count_hi);
    return status(writer);
}
