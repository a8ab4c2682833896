// sdsp_bench: the kernel library's real FFT and partitioned convolver side
// by side with FFTW and zita-convolver, in CPU time (all threads of the
// process) per second of 48 kHz audio. After the usual Google Benchmark
// table it prints a summary with the ratios.
//
//   FFT: one forward and one inverse real transform of size n per hop of
//   n/2 samples, which is what one channel of an overlap-save convolver with
//   that FFT size spends on transforms.
//
//   Convolver: one block per channel per call, filters on the diagonal (each
//   input to its own output). Ours runs aligned (call length = block, FFT
//   size = 2 x block, no latency). zita-convolver runs once with one uniform
//   partition size equal to the block (minpart = maxpart = block: the same
//   algorithm class) and once in its default non-uniform layout (partitions
//   growing from the block up to its largest size), each in synchronous mode
//   so that every partition's work lands in the measured cycle.
#include "builder.h"
#include "sdsp/sdsp.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fftw3.h>
#include <map>
#include <memory>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zita-convolver.h>

namespace {

constexpr double kSampleRate = 48000.0;
// The benchmarks set this counter and SummaryReporter looks it up by the same name; a run without
// it stays out of the summary.
constexpr const char* kAudioCounter = "audio_s"; // audio seconds per iteration
constexpr const char* kLatencyCounter = "latency"; // samples

// ---- helpers ----------------------------------------------------------------

// A decaying noise burst, shaped like a room response.
std::vector<float> room_filter(int taps, unsigned seed)
{
    std::vector<float> h = white_noise(static_cast<size_t>(taps), seed);
    for (int i = 0; i < taps; ++i) {
        // The envelope falls from 0.05 by a factor of e^-6, about 52 dB, over the whole filter, so
        // every length has the same shape.
        h[static_cast<size_t>(i)] *= static_cast<float>(std::exp(-6.0 * i / taps)) * 0.05f;
    }
    return h;
}

// ---- FFT ---------------------------------------------------------------------

void fft_sdsp(benchmark::State& state, int n)
{
    HeapBuilder heap;
    sdsp_fft_plan* forward = nullptr;
    sdsp_fft_plan* inverse = nullptr;
    sdsp_fft_create(heap.get(), &forward, n, 0, SDSP_FFT_REAL);
    sdsp_fft_create(heap.get(), &inverse, n, 1, SDSP_FFT_REAL);
    // Both create calls share one builder, so a single check covers them before either plan is
    // initialised.
    if (!sdsp_builder_ok(heap.get()) || sdsp_fft_init(forward, n, 0, SDSP_FFT_REAL) != 0
        || sdsp_fft_init(inverse, n, 1, SDSP_FFT_REAL) != 0) {
        state.SkipWithError(sdsp_last_error());
        return;
    }
    const std::vector<float> x = white_noise(static_cast<size_t>(n), 1);
    // n + 2 floats are room for n/2 + 1 complex values: 66 floats, or 33 bins, for n = 64. The
    // FFTW side allocates the same number.
    std::vector<float> bins(static_cast<size_t>(n) + 2), y(static_cast<size_t>(n));
    for (auto _ : state) {
        sdsp_fft_real_forward(forward, x.data(), bins.data());
        sdsp_fft_real_inverse(inverse, bins.data(), y.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    // One iteration stands for a hop of n/2 samples: n = 1024 gives 512 / 48000, about 10.7 ms of
    // audio. The reporter divides the CPU time of one iteration by this.
    state.counters[kAudioCounter] = (n / 2.0) / kSampleRate;
}

// The FFTW counterpart of fft_sdsp: same size, same noise seed and same audio per iteration, so
// that the two loads can be divided by each other.
void fft_fftw(benchmark::State& state, int n)
{
    float* x = fftwf_alloc_real(static_cast<size_t>(n));
    float* y = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex* bins = fftwf_alloc_complex(static_cast<size_t>(n) / 2 + 1);
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, x, bins, FFTW_MEASURE);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(n, bins, y, FFTW_MEASURE);
    const std::vector<float> input = white_noise(static_cast<size_t>(n), 1);
    // Planning with FFTW_MEASURE overwrites the arrays it is given, so the input is copied in only
    // after both plans exist.
    std::memcpy(x, input.data(), input.size() * sizeof(float));
    for (auto _ : state) {
        // The inverse complex-to-real transform may destroy bins, so the forward one has to refill
        // them in every iteration. x survives, as an out-of-place real-to-complex transform keeps
        // its input.
        fftwf_execute(forward);
        fftwf_execute(inverse);
        benchmark::DoNotOptimize(y);
        benchmark::ClobberMemory();
    }
    state.counters[kAudioCounter] = (n / 2.0) / kSampleRate;
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(x);
    fftwf_free(y);
    fftwf_free(bins);
}

// ---- convolvers ----------------------------------------------------------------

struct Point {
    int channels;
    int block;
    int taps;
};

// Channel buffers of one block and their pointer arrays.
struct Channels {
    // in_ptr and out_ptr point into the buffers of in and out. A copied Channels would still point
    // at the buffers of the original, so pass it by reference.
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> in_ptr;
    std::vector<float*> out_ptr;
    Channels(int channels, int block)
    {
        for (int c = 0; c < channels; ++c) {
            // Each channel gets its own seed, so no two inputs are the same signal.
            in.push_back(white_noise(static_cast<size_t>(block), 10 + c));
            out.emplace_back(static_cast<size_t>(block), 0.0f);
        }
        for (int c = 0; c < channels; ++c) {
            in_ptr.push_back(in[static_cast<size_t>(c)].data());
            out_ptr.push_back(out[static_cast<size_t>(c)].data());
        }
    }
};

void convolver_sdsp(benchmark::State& state, Point p)
{
    HeapBuilder heap;
    // The second value is the FFT size, twice the block: 128 for a block of 64. The last one is
    // the call length, which must match the p.block passed to process below.
    const sdsp_fdl_config config {0, 2 * p.block, p.taps, p.channels, p.channels, p.channels, p.block};
    sdsp_fdl_convolver* conv = nullptr;
    sdsp_fdl_convolver_create(heap.get(), &conv, &config);
    if (!sdsp_builder_ok(heap.get()) || sdsp_fdl_convolver_init(conv, &config) != 0) {
        state.SkipWithError(sdsp_last_error());
        return;
    }
    // The seeds 100 + c are those of convolver_zita, so both libraries run the same filters. All
    // filters are set before the one commit, and the commit comes before the first process call.
    for (int c = 0; c < p.channels; ++c) {
        const std::vector<float> h = room_filter(p.taps, 100 + c);
        sdsp_fdl_convolver_set_filter(conv, c, c, h.data(), p.taps);
    }
    sdsp_fdl_convolver_commit(conv);
    Channels io(p.channels, p.block);
    for (auto _ : state) {
        sdsp_fdl_convolver_process(
            conv, io.in_ptr.data(), p.channels, io.out_ptr.data(), p.channels, p.block, SDSP_MODE_WRITE);
        benchmark::ClobberMemory();
    }
    state.counters[kAudioCounter] = p.block / kSampleRate;
    state.counters[kLatencyCounter] = sdsp_fdl_convolver_get_latency(conv);
}

// Holds one zita-convolver engine from configuration to cleanup. The constructor does all the
// setup and reports its outcome in ok; cycle then runs one block at a time, and the destructor
// stops the worker threads.
struct Zita {
    Convproc proc;
    // Stays false when configure refuses the layout or the threads fail to start. Check it before
    // the first cycle.
    bool ok = false;

    Zita(Point p, bool uniform, const std::vector<std::vector<float>>& filters)
    {
        // This has to come before configure, which makes the FFT plans. It asks for the same
        // planning effort as fft_fftw.
        proc.set_options(Convproc::OPT_FFTW_MEASURE);
        // With the largest partition equal to the smallest, every partition is p.block long; the
        // other setting lets the library choose larger ones for the later part of the filter.
        const uint32_t maxpart
            = uniform ? static_cast<uint32_t>(p.block) : static_cast<uint32_t>(Convproc::MAXPART);
        if (proc.configure(p.channels, p.channels, p.taps, p.block, p.block, maxpart, 0.0f) != 0) {
            return;
        }
        for (int c = 0; c < p.channels; ++c) {
            const auto& h = filters[static_cast<size_t>(c)];
            // The cast only satisfies a non-const parameter; the filter is read, not changed. The
            // range ends at h.size(), which may be less than p.taps: zita_latency passes filters
            // of a single sample.
            proc.impdata_create(c, c, 1, const_cast<float*>(h.data()), 0, static_cast<int32_t>(h.size()));
        }
        // Priority 0 under SCHED_OTHER is ordinary scheduling, so the benchmark needs no real-time
        // privileges.
        ok = proc.start_process(0, SCHED_OTHER) == 0;
        // A partition thread marks itself running when it starts; stopped
        // before that, it would miss the stop and wait forever. Give the
        // threads time to start.
        usleep(20000);
    }
    // stop_process only asks the threads to stop. Cleanup must wait until check_stop reports that
    // they have, since it frees the buffers they work on.
    ~Zita()
    {
        proc.stop_process();
        while (!proc.check_stop()) {
            usleep(1000);
        }
        proc.cleanup();
    }
    // The destructor stops and frees the engine, so a copy would do that a second time.
    Zita(const Zita&) = delete;
    Zita& operator=(const Zita&) = delete;

    // Copies one block in, runs the engine and copies one block out. block must be the p.block
    // given to the constructor. The library's buffer pointers move on from cycle to cycle, so they
    // are fetched again each time.
    void cycle(const Channels& io, int block)
    {
        for (size_t c = 0; c < io.in.size(); ++c) {
            std::memcpy(proc.inpdata(static_cast<uint32_t>(c)), io.in[c].data(),
                static_cast<size_t>(block) * sizeof(float));
        }
        proc.process(true);
        for (size_t c = 0; c < io.out.size(); ++c) {
            // io is const here although its out buffers are written, hence the cast. The caller's
            // Channels must itself not be declared const.
            std::memcpy(const_cast<float*>(io.out[c].data()), proc.outdata(static_cast<uint32_t>(c)),
                static_cast<size_t>(block) * sizeof(float));
        }
    }
};

// Samples from an impulse at the input to its first sign at the output, for
// a filter that is a unit impulse.
int zita_latency(Point p, bool uniform)
{
    std::vector<std::vector<float>> unit(static_cast<size_t>(p.channels), std::vector<float>(1, 1.0f));
    Point one = p;
    // One channel is enough to find the delay; block and taps stay as in the measured run, so the
    // partition layout follows the same settings. Only the first filter of unit is then used.
    one.channels = 1;
    Zita z(one, uniform, unit);
    if (!z.ok) {
        return -1;
    }
    Channels io(1, p.block);
    std::fill(io.in[0].begin(), io.in[0].end(), 0.0f);
    io.in[0][0] = 1.0f;
    // The search ends after 64 blocks, which is 16384 samples for a block of 256. If nothing has
    // come out by then the result is -1, as for a refused configuration.
    for (int cycle = 0; cycle < 64; ++cycle) {
        z.cycle(io, p.block);
        // The impulse is one sample long, so it must be gone before the second cycle.
        io.in[0][0] = 0.0f;
        for (int i = 0; i < p.block; ++i) {
            // A unit impulse through a unit filter comes out close to 1, so 0.5 tells it from
            // rounding noise.
            if (std::fabs(io.out[0][static_cast<size_t>(i)]) > 0.5f) {
                // A hit at i = 3 in cycle 2 with a block of 64 means 2 * 64 + 3 = 131 samples.
                return cycle * p.block + i;
            }
        }
    }
    return -1;
}

void convolver_zita(benchmark::State& state, Point p, bool uniform)
{
    std::vector<std::vector<float>> filters;
    for (int c = 0; c < p.channels; ++c) {
        filters.push_back(room_filter(p.taps, 100 + c));
    }
    // The probe builds and destroys an engine of its own, so its threads have ended before the
    // measured engine is created. It returns -1 on failure, which the summary shows as "-".
    const int latency = zita_latency(p, uniform);
    Zita z(p, uniform, filters);
    if (!z.ok) {
        state.SkipWithError("zita-convolver refused the configuration");
        return;
    }
    Channels io(p.channels, p.block);
    for (auto _ : state) {
        z.cycle(io, p.block);
        benchmark::ClobberMemory();
    }
    // A block of 256 stands for 256 / 48000, about 5.33 ms of audio, just as in convolver_sdsp.
    state.counters[kAudioCounter] = p.block / kSampleRate;
    state.counters[kLatencyCounter] = latency;
}

// ---- summary -------------------------------------------------------------------

struct Result {
    double load = 0.0; // percent of one core
    double cpu_us = 0.0; // per iteration
    // A negative value means that no latency was reported, as for the FFT runs; 0 is a real
    // result.
    double latency = -1.0;
};

double seconds_per_unit(benchmark::TimeUnit unit)
{
    switch (unit) {
    case benchmark::kNanosecond:
        return 1e-9;
    case benchmark::kMicrosecond:
        return 1e-6;
    case benchmark::kMillisecond:
        return 1e-3;
    default:
        return 1.0;
    }
}

// Prints the usual console table and also keeps one Result per benchmark name for print_summary.
// Failed or filtered-out benchmarks leave no entry, so find returns null for them.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates such as the mean and median of repetitions are skipped, as are runs that
            // ended in SkipWithError.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const auto audio = run.counters.find(kAudioCounter);
            if (audio == run.counters.end()) {
                continue;
            }
            Result r;
            // The adjusted time is per iteration, in the unit of the run, so it is brought to
            // seconds first. 53333 ns for a block of 256 is 0.0000533 s of work for 0.00533 s of
            // audio, a load of 1 percent.
            const double cpu = run.GetAdjustedCPUTime() * seconds_per_unit(run.time_unit);
            r.cpu_us = cpu * 1e6;
            r.load = 100.0 * cpu / audio->second.value;
            const auto latency = run.counters.find(kLatencyCounter);
            if (latency != run.counters.end()) {
                r.latency = latency->second.value;
            }
            // function_name is the registered name without the suffixes that settings such as
            // MinTime add to the full name, so it equals what fft_name and conv_name build. With
            // repetitions the last run replaces earlier ones.
            results_[run.run_name.function_name] = r;
        }
    }

    // The pointer leads into the map and stays valid as long as the reporter lives, since entries
    // are never erased.
    const Result* find(const std::string& name) const
    {
        const auto it = results_.find(name);
        return it == results_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Result> results_;
};

// Gives names such as "fft/sdsp/256". Registration and summary both call this, so the name is also
// the key for finding the result.
std::string fft_name(const char* who, int n)
{
    return std::string("fft/") + who + "/" + std::to_string(n);
}

// Gives names such as "convolver/sdsp/2ch/block64/taps4096". All three fields of the point take
// part, because two points with the same name would overwrite each other's result.
std::string conv_name(const char* who, Point p)
{
    return std::string("convolver/") + who + "/" + std::to_string(p.channels) + "ch/block"
        + std::to_string(p.block) + "/taps" + std::to_string(p.taps);
}

constexpr int kFftSizes[] = {64, 128, 256, 512, 1024, 2048, 4096, 8192};

// Filters from 4096 taps up to what 128 partitions of the block allow.
std::vector<Point> convolver_points()
{
    std::vector<Point> points;
    for (int channels : {2, 8}) {
        for (int block : {64, 256, 1024}) {
            // A block of 64 allows 128 * 64 = 8192 taps, so it gets 4096 and 8192. A block of 1024
            // would allow 131072 but is held to 65536, which gives five lengths.
            const int longest = std::min(128 * block, 65536);
            for (int taps = 4096; taps <= longest; taps *= 2) {
                points.push_back({channels, block, taps});
            }
        }
    }
    return points;
}

void register_all()
{
    for (int n : kFftSizes) {
        benchmark::RegisterBenchmark(fft_name("sdsp", n).c_str(), fft_sdsp, n)
            ->MeasureProcessCPUTime()
            ->MinTime(0.2);
        benchmark::RegisterBenchmark(fft_name("fftw", n).c_str(), fft_fftw, n)
            ->MeasureProcessCPUTime()
            ->MinTime(0.2);
    }
    for (const Point& p : convolver_points()) {
        benchmark::RegisterBenchmark(conv_name("sdsp", p).c_str(), convolver_sdsp, p)
            ->MeasureProcessCPUTime()
            ->MinTime(0.3);
        // MeasureProcessCPUTime counts all threads. Without it only the calling thread would be
        // timed, and the work of zita-convolver's partition threads would be left out. The last
        // argument selects the uniform layout.
        benchmark::RegisterBenchmark(conv_name("zita-uniform", p).c_str(), convolver_zita, p, true)
            ->MeasureProcessCPUTime()
            ->MinTime(0.3);
        benchmark::RegisterBenchmark(conv_name("zita-default", p).c_str(), convolver_zita, p, false)
            ->MeasureProcessCPUTime()
            ->MinTime(0.3);
    }
}

// Below 1 means that sdsp used less CPU time: loads of 0.5 and 2.0 give "0.25". A missing result
// or a zero load gives "-" in place of a division.
std::string ratio(const Result* ours, const Result* theirs)
{
    if (ours == nullptr || theirs == nullptr || theirs->load <= 0.0) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", ours->load / theirs->load);
    return text;
}

std::string load(const Result* r)
{
    if (r == nullptr) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", r->load);
    return text;
}

std::string micros(const Result* r)
{
    if (r == nullptr) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", r->cpu_us);
    return text;
}

// Zero samples print as "0"; only a missing result or a negative latency prints as "-".
std::string latency(const Result* r)
{
    return r == nullptr || r->latency < 0 ? "-" : std::to_string(static_cast<int>(r->latency));
}

void print_summary(const SummaryReporter& reporter)
{
    std::printf("\nFFT: forward + inverse real transform per hop of n/2 samples (one channel at 48 kHz)\n");
    std::printf("%6s %12s %12s %10s %10s %8s\n", "n", "sdsp us", "FFTW us", "sdsp %", "FFTW %", "ratio");
    for (int n : kFftSizes) {
        const Result* ours = reporter.find(fft_name("sdsp", n));
        const Result* fftw = reporter.find(fft_name("fftw", n));
        std::printf("%6d %12s %12s %10s %10s %8s\n", n, micros(ours).c_str(), micros(fftw).c_str(),
            load(ours).c_str(), load(fftw).c_str(), ratio(ours, fftw).c_str());
    }
    std::printf("\nConvolver: %% of one core (CPU time of all threads per second of 48 kHz audio)\n");
    std::printf("%3s %6s %6s | %8s %8s %8s | %8s %8s %8s | %9s %9s\n", "ch", "block", "taps", "sdsp",
        "uniform", "default", "lat sdsp", "uniform", "default", "x uniform", "x default");
    // Calls convolver_points again, which yields the same points in the same order as at
    // registration, so each row finds its three results by name.
    for (const Point& p : convolver_points()) {
        const Result* ours = reporter.find(conv_name("sdsp", p));
        const Result* uniform = reporter.find(conv_name("zita-uniform", p));
        const Result* fallback = reporter.find(conv_name("zita-default", p));
        std::printf("%3d %6d %6d | %8s %8s %8s | %8s %8s %8s | %9s %9s\n", p.channels, p.block, p.taps,
            load(ours).c_str(), load(uniform).c_str(), load(fallback).c_str(), latency(ours).c_str(),
            latency(uniform).c_str(), latency(fallback).c_str(), ratio(ours, uniform).c_str(),
            ratio(ours, fallback).c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    register_all();
    benchmark::Initialize(&argc, argv);
    // Initialize has taken the flags it knows out of argv, so anything left over is a mistake on
    // the command line and ends the program before any measurement.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The summary reads what the reporter collected, so it can only come after the run.
    print_summary(reporter);
    benchmark::Shutdown();
    return 0;
}
