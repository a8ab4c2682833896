// What one filter upload may hold. A cell holds no more taps and biquads
// than the variant it names declares, and the upload as a whole no more
// than the controller can carry to the DSP module: ram_image.bin, which
// "dblob" hands to the controller, may not pass UNIT_DBLOB_MAX_BYTES.
//
// The image's size is only known once the upload ends, so every call that
// adds a cell reserves the most that cell can add to it (Budget), and a
// call whose reservation would pass the limit is refused before anything
// of it is sent or kept. The reservation counts each cell as its own kind
// of record (a cell of another kind in its section is written as at most a
// delay-gain record), and each section at each rate as its table entry with
// the largest image or section header; the image that results never passes
// the reserved size.
#pragma once

#include "filter.pb.h"

#include <atomic>
#include <cstddef>
#include <grpcpp/support/status.h>
#include <memory>

namespace endpoint {

// INVALID_ARGUMENT naming the variant's limit when a cell holds more taps
// or biquads than its variant declares; OK otherwise.
grpc::Status checkAgainstVariant(const sio::endpoint::FIIR& cell, const sio::endpoint::FIIRInfo& variant);
grpc::Status checkAgainstVariant(const sio::endpoint::DRFIR& cell, const sio::endpoint::DRFIRInfo& variant);
grpc::Status checkAgainstVariant(const sio::endpoint::IIR& cell, const sio::endpoint::IIRInfo& variant);
grpc::Status checkAgainstVariant(
    const sio::endpoint::DelayGain& cell, const sio::endpoint::DelayGainInfo& variant);

// The most bytes a cell can take in the image.
std::size_t imageBytes(const sio::endpoint::FIIR& cell);
std::size_t imageBytes(const sio::endpoint::DRFIR& cell);
std::size_t imageBytes(const sio::endpoint::IIR& cell);
std::size_t imageBytes(const sio::endpoint::DelayGain& cell);

// The most bytes a section adds to the image at a rate it did not have
// before, cells aside: the rate's table entry and the larger of a live
// image's header and a bass-control image's format record and section
// header.
constexpr std::size_t kSectionRateBytes = 16 + 8 + 12;

// The image bytes reserved by one upload, which starts with the table's
// terminating entry. Safe from several threads.
class Budget {
public:
    // Adds `bytes` to the reservation; false, and nothing added, when the
    // image would then pass what the controller can carry.
    bool reserve(std::size_t bytes);
    void release(std::size_t bytes);

private:
    std::atomic<std::size_t> reserved_ {16};
};

// One call's reservation, given back unless the call keeps what it added.
class Reservation {
public:
    Reservation() = default;
    ~Reservation();
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    // RESOURCE_EXHAUSTED naming the limit when the budget cannot take
    // `bytes`; the reservation holds them otherwise.
    grpc::Status take(std::shared_ptr<Budget> budget, std::size_t bytes);
    // The call has kept what it added: the bytes stay reserved.
    void keep() { budget_.reset(); }

private:
    std::shared_ptr<Budget> budget_;
    std::size_t bytes_ = 0;
};

} // namespace endpoint
