// The library frame: global allocation, two-pass memory planning, the
// tracked heap, the description writer and its error text.
#include "builder.h"
#include "sdsp/sdsp.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Puts the global allocator and the alignment of 16 back when a test ends. The destructor also
// runs when an ASSERT leaves the test early, so changed settings do not leak into the next test.
struct AllocationGuard {
    ~AllocationGuard()
    {
        sdsp_reset_allocator();
        sdsp_set_alignment(16);
    }
};

TEST(Alignment, AcceptsOnlyPowersOfTwoFromFourTo128)
{
    AllocationGuard guard;
    ASSERT_EQ(sdsp_set_alignment(64), 0);
    // The starting value of 64 differs from 16, so a refused call that still changed the setting
    // would show. 2 is a power of two but too small, 48 is in range but no power of two.
    for (int bad : {0, 2, 3, 256, -16, 48}) {
        EXPECT_EQ(sdsp_set_alignment(bad), 3) << bad;
        EXPECT_EQ(sdsp_get_alignment(), 64) << bad;
    }
    for (int good : {4, 64, 128}) {
        EXPECT_EQ(sdsp_set_alignment(good), 0) << good;
        EXPECT_EQ(sdsp_get_alignment(), good);
    }
}

// The allocator sees odd raw addresses here, so the block and the stored raw
// address have to be placed correctly for every alignment.
struct OffsetHeap {
    int calls = 0;
    void* last_raw = nullptr;
    // malloc returns an even address, so adding one makes the raw address odd. The extra byte
    // requested keeps all of `bytes` usable after the shift.
    static void* allocate(void* user, size_t bytes, int, int)
    {
        auto* self = static_cast<OffsetHeap*>(user);
        ++self->calls;
        auto* base = static_cast<unsigned char*>(std::malloc(bytes + 1));
        self->last_raw = base + 1;
        return base + 1;
    }
    // Takes back the one-byte shift, so it must get exactly the pointer that allocate returned.
    // The aligned block address would make std::free receive a pointer malloc never gave out.
    static void release(void*, void* block) { std::free(static_cast<unsigned char*>(block) - 1); }
};

TEST(Alloc, AlignsBlocksAndReturnsTheRawAddressOnFree)
{
    AllocationGuard guard;
    OffsetHeap heap;
    ASSERT_EQ(sdsp_set_allocator(OffsetHeap::allocate, OffsetHeap::release, &heap), 0);
    for (int alignment : {4, 8, 16, 64, 128}) {
        auto* block = static_cast<unsigned char*>(sdsp_alloc(alignment, 100, 0, 0));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << alignment;
        void* stored = nullptr;
        // memcpy is used because the slot before the block need not be aligned for a pointer: with
        // alignment 4 and 8-byte pointers, block - 8 may be a multiple of 4 only.
        std::memcpy(&stored, block - sizeof(void*), sizeof(void*));
        EXPECT_EQ(stored, heap.last_raw);
        // The slot that holds the raw address must itself lie inside the allocation, so it may not
        // start before the raw address.
        EXPECT_GE(block - sizeof(void*), static_cast<unsigned char*>(heap.last_raw));
        std::memset(block, 0xab, 100);
        sdsp_free(block);
    }
    EXPECT_EQ(sdsp_alloc(3, 10, 0, 0), nullptr);
    EXPECT_EQ(sdsp_alloc(256, 10, 0, 0), nullptr);
    EXPECT_EQ(sdsp_set_allocator(nullptr, OffsetHeap::release, nullptr), 3);
    sdsp_free(nullptr);
}

TEST(Alloc, CallocZeroesAndRefusesOverflow)
{
    // 33 floats are 132 bytes, which is no multiple of 16, so the tail has to be cleared as well
    // as the whole 16-byte groups.
    auto* block = static_cast<float*>(sdsp_calloc_aligned(33, sizeof(float), 0, 0));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(block[i], 0.0f);
    }
    sdsp_free(block);
    // SIZE_MAX / 2 times 4 does not fit in size_t. The request has to fail instead of going ahead
    // with a wrapped byte count.
    EXPECT_EQ(sdsp_calloc(16, SIZE_MAX / 2, 4, 0, 0), nullptr);
}

TEST(Sizing, SiblingScopesShareScratchAndPersistentAddsUp)
{
    sdsp_allocator sizing_allocator;
    sdsp_sizing sizing;
    sdsp_sizing_allocator_create(&sizing_allocator, &sizing, 4);
    sdsp_desc_writer top;
    sdsp_desc_writer_init(&sizing_allocator, &top);
    // Each sibling opens its scope, asks for the same two pieces and closes the scope before the
    // next one opens. Scratch of the first may therefore be reused by the second, while persistent
    // memory may not.
    for (int sibling = 0; sibling < 2; ++sibling) {
        sdsp_desc_writer child;
        sdsp_builder_enter(&top, &child);
        EXPECT_EQ(child.level, 0);
        child.allocate(child.self, SDSP_KIND_SCRATCH, 100, 1, child.level, 0);
        child.allocate(child.self, SDSP_KIND_PERSISTENT, 10, 1, 2, 1);
        sdsp_builder_leave(&top, &child);
    }
    EXPECT_TRUE(sdsp_builder_ok(&top));
    // Scratch at one level is measured as the largest use by any one scope, here 100, while
    // scratch_total keeps the plain sum of 100 + 100.
    EXPECT_EQ(sdsp_sizing_get(&sizing, SDSP_KIND_SCRATCH, 0), 100);
    EXPECT_EQ(sizing.scratch_total, 200);
    // 10 bytes, rounded up to 12, then 10 more.
    EXPECT_EQ(sdsp_sizing_get(&sizing, SDSP_KIND_PERSISTENT, 2), 22);
    // The total counts scratch by its shared size: 100 scratch + 22 persistent = 122, not 222.
    EXPECT_EQ(sdsp_stats_total(&sizing), 122);
    // A kind or index outside the table, or a null sizing, reads as 0 and is no error.
    EXPECT_EQ(sdsp_sizing_get(&sizing, 3, 0), 0);
    EXPECT_EQ(sdsp_sizing_get(&sizing, 0, 8), 0);
    EXPECT_EQ(sdsp_sizing_get(nullptr, 0, 0), 0);
    sdsp_stats_clear(&sizing);
    EXPECT_EQ(sdsp_stats_total(&sizing), 0);
}

TEST(Sizing, RefusesElementsLargerThanTheDummyArea)
{
    sdsp_allocator sizing_allocator;
    sdsp_sizing sizing;
    sdsp_sizing_allocator_create(&sizing_allocator, &sizing, 0);
    // An alignment of 0 passed to the create call selects the current global alignment.
    EXPECT_EQ(sizing.alignment, sdsp_get_alignment());
    sdsp_desc_writer w;
    sdsp_desc_writer_init(&sizing_allocator, &w);
    // The sizing pass hands out a dummy area instead of real memory, so one element has to fit in
    // it. 1024 bytes is the last size accepted; 1025 latches the error in the writer.
    EXPECT_NE(w.allocate(w.self, SDSP_KIND_PERSISTENT, 1, 1024, 2, 0), nullptr);
    EXPECT_TRUE(sdsp_builder_ok(&w));
    w.allocate(w.self, SDSP_KIND_PERSISTENT, 1, 1025, 2, 0);
    EXPECT_FALSE(sdsp_builder_ok(&w));
}

TEST(SizingDeathTest, ScratchBeyondTheLastLevelStopsTheProgram)
{
    sdsp_allocator sizing_allocator;
    sdsp_sizing sizing;
    sdsp_sizing_allocator_create(&sizing_allocator, &sizing, 4);
    // Levels run from 0 to 7, so 8 is the first one past the end. The request goes straight to the
    // allocator, and the empty pattern accepts any output of the dying process.
    EXPECT_DEATH(sizing_allocator.allocate(&sizing, SDSP_KIND_SCRATCH, 1, 4, 8, 0), "");
}

struct CountingCleanup {
    // Shared by the tests of this file, so a test that reads it must set it to 0 first.
    static inline int calls = 0;
    static void run(void*) { ++calls; }
};

TEST(Sizing, ReportPrintsTheTableAndRunsCleanups)
{
    sdsp_allocator sizing_allocator;
    sdsp_sizing sizing;
    sdsp_sizing_allocator_create(&sizing_allocator, &sizing, 4);
    sdsp_desc_writer w;
    sdsp_desc_writer_init(&sizing_allocator, &w);
    auto* piece = static_cast<uint32_t*>(w.allocate(w.self, SDSP_KIND_PERSISTENT, 3, 4, 2, 1));
    piece[2] = 7; // the dummy area shows the largest write: 12 bytes
    int argument = 0;
    CountingCleanup::calls = 0;
    // Success is reported by returning the argument itself, and a null return means the
    // registration failed.
    EXPECT_EQ(w.register_cleanup(w.self, &argument, CountingCleanup::run), &argument);

    testing::internal::CaptureStdout();
    // The report also closes the sizing pass: it runs the registered cleanups and sets finished,
    // which the checks below rely on.
    sdsp_memory_report(&sizing, 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountingCleanup::calls, 1);
    EXPECT_EQ(sizing.finished, 1);
    // Every row is a 12-character label and nine columns of 8, 84 characters in all. The last row
    // fills only the first and the last column, hence the 62 spaces before the two digits of 12,
    // the sum of the three kinds.
    const std::string expected
        = "       Index       0       1       2       3       4       5       6       7   TOTAL\n"
          "  PERSISTENT       0       0      12       0       0       0       0       0      12\n"
          "       CONST       0       0       0       0       0       0       0       0       0\n"
          "     SCRATCH       0       0       0       0       0       0       0       0       0\n"
          "SCRATCH TOT.       0"
        + std::string(62, ' ') + "12\nLargest allocation size: 12 bytes\n";
    EXPECT_EQ(printed, expected);
}

TEST(Sizing, CleanupSlotsRunOut)
{
    sdsp_allocator sizing_allocator;
    sdsp_sizing sizing;
    sdsp_sizing_allocator_create(&sizing_allocator, &sizing, 4);
    sdsp_desc_writer w;
    sdsp_desc_writer_init(&sizing_allocator, &w);
    // One element more than there are slots, so the registration that must be refused has an
    // argument of its own.
    int arguments[SDSP_CLEANUP_SLOTS + 1];
    for (int i = 0; i < SDSP_CLEANUP_SLOTS; ++i) {
        ASSERT_NE(w.register_cleanup(w.self, &arguments[i], CountingCleanup::run), nullptr);
    }
    EXPECT_TRUE(sdsp_builder_ok(&w));
    EXPECT_EQ(w.register_cleanup(w.self, &arguments[SDSP_CLEANUP_SLOTS], CountingCleanup::run), nullptr);
    EXPECT_FALSE(sdsp_builder_ok(&w));
}

// Runs the same build code against the sizing allocator and then the arena
// allocator: the pieces land one after the other, scratch restarts per scope.
void build_sample(sdsp_desc_writer* top, float** first, float** second, float** scratch_a, float** scratch_b)
{
    *first = static_cast<float*>(top->allocate(top->self, SDSP_KIND_PERSISTENT, 3, sizeof(float), 2, 1));
    *second = static_cast<float*>(top->allocate(top->self, SDSP_KIND_PERSISTENT, 5, sizeof(float), 2, 1));
    sdsp_desc_writer child;
    // The same child is entered twice, each time after the previous scope was left. Both scopes
    // are siblings at level 0, so their scratch starts at the same place.
    sdsp_builder_enter(top, &child);
    *scratch_a = static_cast<float*>(child.allocate(child.self, SDSP_KIND_SCRATCH, 8, sizeof(float), 0, 0));
    sdsp_builder_leave(top, &child);
    sdsp_builder_enter(top, &child);
    *scratch_b = static_cast<float*>(child.allocate(child.self, SDSP_KIND_SCRATCH, 4, sizeof(float), 0, 0));
    sdsp_builder_leave(top, &child);
}

TEST(State, BuildPassLaysPiecesIntoMeasuredArenas)
{
    sdsp_allocator sizing_allocator;
    sdsp_sizing sizing;
    sdsp_sizing_allocator_create(&sizing_allocator, &sizing, 16);
    sdsp_desc_writer w;
    sdsp_desc_writer_init(&sizing_allocator, &w);
    float *a, *b, *s1, *s2;
    build_sample(&w, &a, &b, &s1, &s2);
    sdsp_memory_report(&sizing, 0);
    // The first piece takes 12 bytes and is padded to 16, then the second adds 20, giving 36. The
    // end of the last piece is not padded. Scratch is the larger of 32 and 16 bytes.
    EXPECT_EQ(sdsp_sizing_get(&sizing, 0, 2), 36);
    EXPECT_EQ(sdsp_sizing_get(&sizing, 2, 0), 32);

    sdsp_allocator arena_allocator;
    sdsp_state state;
    ASSERT_EQ(sdsp_state_create(&arena_allocator, &sizing, &state), 0);
    sdsp_desc_writer_init(&arena_allocator, &w);
    // The second pass must make the same requests in the same order as the first, because the
    // arenas have just the measured sizes. The pointers from the sizing pass are overwritten here
    // with addresses in the arenas.
    build_sample(&w, &a, &b, &s1, &s2);
    EXPECT_TRUE(sdsp_builder_ok(&w));
    auto* persistent = static_cast<unsigned char*>(sdsp_state_arena(&state, 0, 2));
    EXPECT_EQ(reinterpret_cast<unsigned char*>(a), persistent);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(b), persistent + 16);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(s1, sdsp_state_arena(&state, 2, 0));
    // Nothing of kind 1 was requested, so it has no arena. Kind 3, index 8 and a null state are
    // out of range and give null as well.
    EXPECT_EQ(sdsp_state_arena(&state, 1, 0), nullptr);
    EXPECT_EQ(sdsp_state_arena(&state, 3, 0), nullptr);
    EXPECT_EQ(sdsp_state_arena(&state, 0, 8), nullptr);
    EXPECT_EQ(sdsp_state_arena(nullptr, 0, 2), nullptr);

    // A build pass that asks for more than was measured gets a failure, not
    // memory past the arena.
    w.allocate(w.self, SDSP_KIND_PERSISTENT, 1, 4, 2, 0);
    // All 36 measured bytes are in use, so even 4 more must fail.
    EXPECT_FALSE(sdsp_builder_ok(&w));
    sdsp_state_destroy(&state);
}

TEST(State, DestroyRunsCleanupsInOrderUntilTheFirstEmptySlot)
{
    // The cleanups are plain function pointers, so their lambdas cannot capture anything, but they
    // can reach a static. It outlives the test and is cleared first in case the test is repeated.
    static std::string order;
    order.clear();
    // All sizes are zero, so the state needs no arena memory, yet it must still accept and run
    // cleanups.
    sdsp_sizing sizing {};
    sizing.alignment = 16;
    sdsp_allocator arena_allocator;
    sdsp_state state;
    ASSERT_EQ(sdsp_state_create(&arena_allocator, &sizing, &state), 0);
    char names[] = "ab";
    arena_allocator.register_cleanup(&state, &names[0], [](void* p) { order += *static_cast<char*>(p); });
    arena_allocator.register_cleanup(&state, &names[1], [](void* p) { order += *static_cast<char*>(p); });
    sdsp_state_destroy(&state);
    EXPECT_EQ(order, "ab");
}

TEST(Writer, FailedRequestLatchesTheErrorAndHandsOutTheDummyArea)
{
    // Only allocate fails here; the other hooks report success, so the latched error can come from
    // nothing but the refused request.
    sdsp_allocator failing {};
    failing.allocate = [](void*, int, size_t, size_t, int, int) -> void* { return nullptr; };
    failing.register_cleanup = [](void*, void* argument, sdsp_cleanup_fn) { return argument; };
    failing.scope_begin = failing.scope_end = [](void*, int) { return 0; };
    sdsp_desc_writer w;
    sdsp_desc_writer_init(&failing, &w);
    // The writer replaces the null with a usable address, so build code can keep writing and check
    // for errors once at the end. Later requests get the same area.
    void* first = w.allocate(w.self, SDSP_KIND_PERSISTENT, 4, 4, 2, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(sdsp_builder_ok(&w));
    EXPECT_EQ(w.allocate(w.self, SDSP_KIND_PERSISTENT, 4, 4, 2, 1), first);
}

TEST(Writer, ChildErrorsReachTheParent)
{
    HeapBuilder heap;
    sdsp_desc_writer child;
    sdsp_builder_enter(heap.get(), &child);
    EXPECT_EQ(child.self, &child);
    sdsp_set_error(&child, nullptr);
    // The error stays in the child until its scope is left. Asking the parent before
    // sdsp_builder_leave would miss it.
    EXPECT_TRUE(heap.ok());
    sdsp_builder_leave(heap.get(), &child);
    EXPECT_FALSE(heap.ok());
}

TEST(Writer, FirstErrorTextAfterInitWins)
{
    HeapBuilder heap;
    // Creating the builder empties the error text, so messages left by earlier tests do not show.
    // The second builder below clears it again, which lets the long message be recorded and cut to
    // 255 characters.
    EXPECT_STREQ(sdsp_last_error(), "");
    sdsp_set_error(heap.get(), "FDL: Too many partitions (%d)", 132);
    sdsp_set_error(heap.get(), "FFT: N not a power of 2");
    EXPECT_STREQ(sdsp_last_error(), "FDL: Too many partitions (132)");
    const std::string long_text(400, 'x');
    HeapBuilder again;
    sdsp_set_error(again.get(), "%s", long_text.c_str());
    EXPECT_EQ(std::string(sdsp_last_error()), long_text.substr(0, 255));
}

TEST(TrackedHeap, ReleaseRunsCleanupsAndFreesEveryBlock)
{
    struct Counter {
        int allocations = 0;
        int frees = 0;
    } counter;
    // Declared outside the inner block, so the builder has freed its memory through the counting
    // allocator before the guard puts the default back.
    AllocationGuard guard;
    sdsp_set_allocator(
        [](void* user, size_t bytes, int, int) {
            ++static_cast<Counter*>(user)->allocations;
            return std::malloc(bytes);
        },
        [](void* user, void* block) {
            ++static_cast<Counter*>(user)->frees;
            std::free(block);
        },
        &counter);
    {
        HeapBuilder heap;
        auto* zeroed = static_cast<float*>(heap->allocate(heap->self, SDSP_KIND_PERSISTENT, 64, 4, 2, 1));
        for (int i = 0; i < 64; ++i) {
            // malloc promises no zeroed memory, so the zeros must come from the library.
            EXPECT_EQ(zeroed[i], 0.0f);
        }
        heap->allocate(heap->self, SDSP_KIND_SCRATCH, 10, 4, 0, 0);
        CountingCleanup::calls = 0;
        int argument = 0;
        heap->register_cleanup(heap->self, &argument, CountingCleanup::run);
        // Without this check the final comparison would also pass as 0 == 0 if the builder never
        // used the installed allocator.
        EXPECT_GT(counter.allocations, 0);
    }
    EXPECT_EQ(CountingCleanup::calls, 1);
    EXPECT_EQ(counter.allocations, counter.frees);
}

TEST(Config, IsNeverLocked)
{
    EXPECT_EQ(sdsp_config_locked(), 0);
}

} // namespace
