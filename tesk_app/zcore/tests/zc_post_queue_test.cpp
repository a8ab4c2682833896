// The post queue: items from other threads run on the loop thread in the
// order pushed; a closed queue refuses pushes; the bound counts only the
// items marked counted; what never ran is dropped through its drop
// function.
#include "zcore/zc_post_queue.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Owner {
    std::vector<std::string> ran;
    std::vector<std::string> dropped;
};

using Fn = void (*)(Owner*, void*);

void record(Owner* owner, void* text)
{
    owner->ran.emplace_back(static_cast<const char*>(text));
}

void drop(Owner* owner, void* text)
{
    owner->dropped.emplace_back(static_cast<const char*>(text));
}

void run(void* owner, const ZC__PostItem* item, bool isDrop)
{
    reinterpret_cast<Fn>(isDrop ? item->drop : item->fn)(static_cast<Owner*>(owner), item->userdata);
}

ZC__PostResult push(ZC__PostQueue& queue, const char* text, bool counted = false)
{
    return ZC__post_queue_push(&queue, reinterpret_cast<ZC__PostFn>(record), const_cast<char*>(text),
        reinterpret_cast<ZC__PostFn>(drop), counted);
}

TEST(PostQueue, RunsOnTheLoopInOrderAndRefusesWhileClosed)
{
    Owner owner;
    uv_loop_t loop;
    ASSERT_EQ(uv_loop_init(&loop), 0);
    ZC__PostQueue queue;
    ASSERT_EQ(ZC__post_queue_init(&queue, nullptr, &owner, run, 2), ZC__STATUS_SUCCESS);
    EXPECT_EQ(push(queue, "before open"), ZC__POST_CLOSED);
    ASSERT_EQ(ZC__post_queue_open(&queue, &loop), ZC__STATUS_SUCCESS);

    std::thread poster([&] {
        EXPECT_EQ(push(queue, "a"), ZC__POST_QUEUED);
        EXPECT_EQ(push(queue, "b", true), ZC__POST_QUEUED);
        EXPECT_EQ(push(queue, "c", true), ZC__POST_QUEUED);
        EXPECT_EQ(push(queue, "d", true), ZC__POST_FULL) << "two counted items wait";
        EXPECT_EQ(push(queue, "e"), ZC__POST_QUEUED) << "uncounted items pass the bound";
    });
    poster.join();
    uv_run(&loop, UV_RUN_NOWAIT);
    EXPECT_EQ(owner.ran, (std::vector<std::string>{"a", "b", "c", "e"}));
    EXPECT_EQ(push(queue, "f", true), ZC__POST_QUEUED) << "running them made room";

    ZC__post_queue_close(&queue);
    EXPECT_EQ(push(queue, "after close"), ZC__POST_CLOSED);
    ZC__post_queue_destroy(&queue);
    EXPECT_EQ(owner.dropped, (std::vector<std::string>{"f"}));
    uv_run(&loop, UV_RUN_DEFAULT); // the wake-up finishes closing
    EXPECT_EQ(uv_loop_close(&loop), 0);
}

} // namespace
