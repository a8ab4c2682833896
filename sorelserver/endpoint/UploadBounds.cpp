/*
 * Limits a filter upload in two ways. The checkAgainstVariant overloads compare a cell's tap and
 * biquad counts with what its variant declares, and the imageBytes overloads turn the same counts
 * into an upper bound in bytes. A Reservation takes such a bound from the upload's shared Budget
 * and returns it on destruction unless the call kept it. Budget works on one atomic counter,
 * without a lock.
 */
#include "endpoint/UploadBounds.h"

#include "unit_queues.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

namespace endpoint {

namespace {

using grpc::Status;
using grpc::StatusCode;

constexpr std::size_t kImageLimit = UNIT_DBLOB_MAX_BYTES;

// Record sizes of the image: a FIIR cell record and 16 bytes per biquad
// (no b2); a dual-rate cell record; an IIR cell record and 20 bytes per
// biquad; a delay-gain record, which is also the most that a cell of
// another kind than its section's is written as.
constexpr std::size_t kFiirCell = 12;
constexpr std::size_t kFiirBiquad = 16;
constexpr std::size_t kDualRateCell = 24;
constexpr std::size_t kIirCell = 16;
constexpr std::size_t kIirBiquad = 20;
constexpr std::size_t kDelayGainCell = 20;
constexpr std::size_t kTap = 4;

// One count of a cell against what its variant declares.
struct Count {
    const char* what;
    int count;
    int limit;
};

Status checkCounts(int variant, std::initializer_list<Count> counts)
{
    // The first count over its limit decides the status; a count equal to the limit passes.
    for (const Count& c : counts) {
        if (c.count > c.limit) {
            return Status(StatusCode::INVALID_ARGUMENT,
                "variant " + std::to_string(variant) + " takes at most " + std::to_string(c.limit) + " "
                    + c.what + ", not " + std::to_string(c.count));
        }
    }
    return Status::OK;
}

std::size_t atLeastAnyRecord(std::size_t bytes)
{
    // An IIR cell without biquads comes to 16 bytes by its own formula, but 20 are reserved
    // because it may be written as a delay-gain record.
    return std::max(bytes, kDelayGainCell);
}

std::size_t count(int n)
{
    return static_cast<std::size_t>(n);
}

} // namespace

Status checkAgainstVariant(const sio::endpoint::FIIR& cell, const sio::endpoint::FIIRInfo& variant)
{
    return checkCounts(variant.variant(),
        {{"FIR taps", cell.fir().fir_taps_size(), variant.num_fir_taps()},
            {"biquads", cell.iir().biquads_size(), variant.num_biquads()}});
}

Status checkAgainstVariant(const sio::endpoint::DRFIR& cell, const sio::endpoint::DRFIRInfo& variant)
{
    return checkCounts(variant.variant(),
        {{"high-rate FIR taps", cell.fir_hi().fir_taps_size(), variant.num_fir_taps_hi()},
            {"low-rate FIR taps", cell.fir_lo().fir_taps_size(), variant.num_fir_taps_lo()}});
}

Status checkAgainstVariant(const sio::endpoint::IIR& cell, const sio::endpoint::IIRInfo& variant)
{
    return checkCounts(variant.variant(), {{"biquads", cell.biquads_size(), variant.num_biquads()}});
}

Status checkAgainstVariant(const sio::endpoint::DelayGain&, const sio::endpoint::DelayGainInfo&)
{
    return Status::OK;
}

std::size_t imageBytes(const sio::endpoint::FIIR& cell)
{
    // 100 taps and 10 biquads give 12 + 400 + 160 = 572 bytes.
    return atLeastAnyRecord(kFiirCell + kTap * count(cell.fir().fir_taps_size())
        + kFiirBiquad * count(cell.iir().biquads_size()));
}

std::size_t imageBytes(const sio::endpoint::DRFIR& cell)
{
    return atLeastAnyRecord(
        kDualRateCell + kTap * (count(cell.fir_hi().fir_taps_size()) + count(cell.fir_lo().fir_taps_size())));
}

std::size_t imageBytes(const sio::endpoint::IIR& cell)
{
    return atLeastAnyRecord(kIirCell + kIirBiquad * count(cell.biquads_size()));
}

std::size_t imageBytes(const sio::endpoint::DelayGain&)
{
    return kDelayGainCell;
}

bool Budget::reserve(std::size_t bytes)
{
    std::size_t reserved = reserved_.load();
    // A failed exchange reloads `reserved`, so the limit is tested again against what other
    // threads have taken meanwhile.
    do {
        // Comparing with the room left avoids the sum reserved + bytes, which could wrap for a
        // huge request.
        if (bytes > kImageLimit - reserved) {
            return false;
        }
    } while (!reserved_.compare_exchange_weak(reserved, reserved + bytes));
    return true;
}

void Budget::release(std::size_t bytes)
{
    // Takes exactly what an earlier reserve added; a larger amount could wrap the unsigned
    // counter.
    reserved_ -= bytes;
}

Reservation::~Reservation()
{
    // The pointer is null when nothing was taken, when the budget refused, and after keep().
    if (budget_) {
        budget_->release(bytes_);
    }
}

Status Reservation::take(std::shared_ptr<Budget> budget, std::size_t bytes)
{
    if (!budget->reserve(bytes)) {
        return Status(StatusCode::RESOURCE_EXHAUSTED,
            "the upload's filter image would pass the " + std::to_string(kImageLimit)
                + " bytes the controller can carry to the DSP module");
    }
    // Set only after the budget agreed, so a refused call gives nothing back on destruction.
    budget_ = std::move(budget);
    bytes_ = bytes;
    return Status::OK;
}

} // namespace endpoint
