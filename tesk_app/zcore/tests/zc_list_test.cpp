/*
 * Exercises the doubly linked list with small integers stored directly in the data pointers. The
 * fixture creates the list on the counting allocator and destroys it after each test, checking
 * that the nodes are given back. Contents are compared through items(), which also verifies the
 * backward links and the length, so each comparison checks the structure as well as the values.
 */
#include "counting_allocator.h"
#include "zcore/zc_list.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// The number itself is the element. Nothing is allocated behind it, so the pointer must not be
// followed or freed.
void* P(intptr_t i)
{
    return ZC__INT_TO_POINTER(i);
}

std::vector<int> items(const ZC__List& list)
{
    std::vector<int> out;
    for (ZC__ListIter it = ZC__list_begin(&list); it != ZC__list_end(&list); it = ZC__listiter_next(it)) {
        out.push_back(ZC__POINTER_TO_INT(ZC__listiter_data(it)));
    }
    // Walking backwards must give the same elements: prev links stay right.
    std::vector<int> back;
    for (ZC__ListNode* n = list.tail; n; n = n->prev) {
        back.insert(back.begin(), ZC__POINTER_TO_INT(n->data));
    }
    EXPECT_EQ(out, back);
    EXPECT_EQ(out.size(), list.length);
    return out;
}

class ListTest : public ::testing::Test {
protected:
    void SetUp() override { ZC__list_init(&list, zctest::countingAllocator()); }
    // Each element costs one allocation, its node, so destroying a list of three must lower the
    // live count by exactly three. The length is read first because destroy may change it.
    void TearDown() override
    {
        auto live = zctest::counts().live;
        size_t length = list.length;
        ZC__list_destroy(&list);
        EXPECT_EQ(zctest::counts().live, live - static_cast<long>(length));
    }
    ZC__List list {};
};

TEST_F(ListTest, InsertAtEveryPosition)
{
    ZC__list_push(&list, P(2));
    ZC__list_prepend(&list, P(1));
    // The end position stands for one past the tail, so inserting before it appends.
    ZC__list_insert_before(&list, ZC__list_end(&list), P(4));
    ZC__list_insert_before(&list, ZC__list_find(&list, P(4)), P(3));
    // Inserting after the end position puts the element at the head, which is why 0 comes first in
    // the expected order.
    ZC__list_insert_after(&list, ZC__list_end(&list), P(0));
    ZC__list_insert_after(&list, ZC__list_find(&list, P(4)), P(5));
    EXPECT_EQ(items(list), (std::vector<int> {0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ZC__list_get_nth_data(&list, 3), P(3));
    EXPECT_EQ(ZC__list_get_nth_data(&list, 6), nullptr);
}

TEST_F(ListTest, PopAndShift)
{
    void* out = P(99);
    // An empty list reports false and also overwrites the output with null; the 99 put there
    // beforehand makes that visible.
    EXPECT_FALSE(ZC__list_pop_full(&list, &out));
    EXPECT_EQ(out, nullptr);
    for (int i = 1; i <= 3; i++) {
        ZC__list_push(&list, P(i));
    }
    EXPECT_EQ(ZC__list_pop(&list), P(3));
    EXPECT_EQ(ZC__list_shift(&list), P(1));
    EXPECT_TRUE(ZC__list_shift_full(&list, &out));
    EXPECT_EQ(out, P(2));
    EXPECT_EQ(ZC__list_shift(&list), nullptr);
    EXPECT_EQ(items(list), std::vector<int> {});
}

TEST_F(ListTest, ForeachMayRemoveTheCurrentElement)
{
    for (int i = 1; i <= 6; i++) {
        ZC__list_push(&list, P(i));
    }
    // The callback removes 2 and 4 while they are being visited, so the walk must not rely on the
    // current node afterwards. It returns true at 5, which stops the walk and leaves 6 in place
    // although it is even.
    ZC__list_foreach(
        &list,
        [](void* data, void* self) {
            if (ZC__POINTER_TO_INT(data) % 2 == 0) {
                ZC__list_remove_by_data(static_cast<ZC__List*>(self), data);
            }
            return ZC__POINTER_TO_INT(data) == 5;
        },
        &list);
    EXPECT_EQ(items(list), (std::vector<int> {1, 3, 5, 6}));
    EXPECT_FALSE(ZC__list_remove_by_data(&list, P(42)));
}

TEST_F(ListTest, ReverseMapFilterAndCopies)
{
    for (int i = 1; i <= 5; i++) {
        ZC__list_push(&list, P(i));
    }
    ZC__list_reverse(&list);
    EXPECT_EQ(items(list), (std::vector<int> {5, 4, 3, 2, 1}));
    auto odd = [](void* d, void*) { return ZC__POINTER_TO_INT(d) % 2 == 1; };
    auto twice = [](void* d, void*) { return ZC__INT_TO_POINTER(ZC__POINTER_TO_INT(d) * 2); };

    ZC__List copy;
    ZC__list_init(&copy, nullptr);
    // The three copying calls append to the target and leave the source alone: 3 odd elements, 5
    // doubled ones and 5 plain ones give 13.
    ZC__list_filter_copy(&list, &copy, odd, nullptr);
    ZC__list_map_copy(&list, &copy, twice, nullptr);
    ZC__list_copy(&list, &copy);
    EXPECT_EQ(items(copy), (std::vector<int> {5, 3, 1, 10, 8, 6, 4, 2, 5, 4, 3, 2, 1}));
    ZC__list_destroy(&copy);

    EXPECT_TRUE(ZC__list_contains(&list, odd, nullptr));
    ZC__list_filter(&list, odd, nullptr);
    EXPECT_EQ(items(list), (std::vector<int> {5, 3, 1}));
    ZC__list_map(&list, twice, nullptr);
    EXPECT_EQ(items(list), (std::vector<int> {10, 6, 2}));
    // Doubling left 10, 6 and 2, so no odd element remains to be found.
    EXPECT_FALSE(ZC__list_contains(&list, odd, nullptr));
}

TEST_F(ListTest, ForeachRemoveCallsBackAndLeavesAUsableList)
{
    for (int i = 1; i <= 3; i++) {
        ZC__list_push(&list, P(i));
    }
    int sum = 0;
    // The callback sees each element once, 1 + 2 + 3 = 6, and the push that follows shows that
    // head and tail were reset.
    ZC__list_foreach_remove(
        &list, [](void* d, void* s) { *static_cast<int*>(s) += ZC__POINTER_TO_INT(d); }, &sum);
    EXPECT_EQ(sum, 6);
    EXPECT_EQ(list.length, 0u);
    ZC__list_push(&list, P(7));
    EXPECT_EQ(items(list), std::vector<int> {7});
}

TEST_F(ListTest, FailedNodeAllocationLeavesTheListUnchanged)
{
    ZC__list_push(&list, P(1));
    // Armed after the first push, so the failure hits the node for 2.
    zctest::failAllocation(1);
    EXPECT_FALSE(ZC__list_push(&list, P(2)));
    EXPECT_EQ(items(list), std::vector<int> {1});
}

} // namespace
