/*
 * Checks the listener lists through which plugins pass on output messages, volume states, source
 * selection states and transport controls. A listener is a function with a userdata pointer;
 * invoking a list calls its listeners in the order they were added, handing each its own userdata
 * and the shared argument. The listeners here record what they get in that userdata, so the tests
 * can compare calls and order afterwards. The message list is tested in depth, with a counting
 * allocator for leaks and failed allocations, and the other kinds with one call each.
 */
#include "counting_allocator.h"
#include "tesk/tesk_plugin_output.h"
#include "tesk/tesk_plugin_source_selection.h"
#include "tesk/tesk_plugin_transport.h"
#include "tesk/tesk_plugin_volume.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// The letter in front tells this listener from onMessageB when both write to the same record. The
// text is copied, so the record does not depend on the message staying alive.
void onMessageA(void* userdata, json_t* message)
{
    static_cast<Calls*>(userdata)->push_back(
        std::string("A ") + json_string_value(json_object_get(message, "m")));
}

void onMessageB(void* userdata, json_t* message)
{
    static_cast<Calls*>(userdata)->push_back(
        std::string("B ") + json_string_value(json_object_get(message, "m")));
}

TEST(PluginListeners, AddRemoveAndInvokeInOrder)
{
    // The starting count is noted so that the end of the test can show that the list gave back all
    // it allocated.
    auto live = zctest::counts().live;
    TESK__OutputMessageListeners list;
    ASSERT_EQ(TESK__output_message_listeners_init(&list, zctest::countingAllocator()), ZC__STATUS_SUCCESS);
    json_t* message = json_pack("{s:s}", "m", "hi");

    Calls calls, other;
    // Invoking an empty list is a success, not an error.
    EXPECT_EQ(TESK__output_message_listeners_invoke(&list, message), ZC__STATUS_SUCCESS);
    EXPECT_TRUE(calls.empty());

    EXPECT_EQ(TESK__output_message_listeners_add(&list, onMessageA, &calls), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__output_message_listeners_add(&list, onMessageB, &calls), ZC__STATUS_SUCCESS);
    // The same pair a second time is a registration of its own, so one invoke calls it twice. The
    // same function with other userdata is a different listener.
    EXPECT_EQ(TESK__output_message_listeners_add(&list, onMessageA, &calls), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__output_message_listeners_add(&list, onMessageA, &other), ZC__STATUS_SUCCESS);
    // Not added: the pair is what identifies a listener.
    EXPECT_EQ(TESK__output_message_listeners_remove(&list, onMessageB, &other), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__output_message_listeners_invoke(&list, message), ZC__STATUS_SUCCESS);
    EXPECT_EQ(calls, (Calls {"A hi", "B hi", "A hi"}));
    EXPECT_EQ(other, (Calls {"A hi"}));

    // Only the contents go: the vector's address, which is part of the listener's identity, stays
    // the same.
    calls.clear();
    // One removal takes out one registration, the earliest. From A, B, A this leaves B, A; taking
    // the later one would leave A, B.
    EXPECT_EQ(TESK__output_message_listeners_remove(&list, onMessageA, &calls), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__output_message_listeners_invoke(&list, message), ZC__STATUS_SUCCESS);
    EXPECT_EQ(calls, (Calls {"B hi", "A hi"}));
    // The argument stays the caller's.
    EXPECT_EQ(message->refcount, 1u);

    json_decref(message);
    TESK__output_message_listeners_destroy(&list);
    // Compared only after destroy, since the list still holds the remaining listeners until then.
    EXPECT_EQ(zctest::counts().live, live);
}

TEST(PluginListeners, EveryKindPassesItsArgument)
{
    TESK__VolumeStateListeners volume;
    EXPECT_EQ(TESK__volume_state_listeners_init(&volume, nullptr), ZC__STATUS_SUCCESS);
    double seen = 0;
    EXPECT_EQ(
        TESK__volume_state_listeners_add(
            &volume, [](void* u, const TESK__VolumeState* s) { *static_cast<double*>(u) = s->volume_value; },
            &seen),
        ZC__STATUS_SUCCESS);
    TESK__VolumeState state {};
    state.volume_type = TESK__VOLUME_TYPE_DB;
    // Exactly representable in binary, so the plain equality below holds for a value passed on
    // unchanged.
    state.volume_value = -23.5;
    EXPECT_EQ(TESK__volume_state_listeners_invoke(&volume, &state), ZC__STATUS_SUCCESS);
    EXPECT_EQ(seen, -23.5);
    TESK__volume_state_listeners_destroy(&volume);

    TESK__SourceSelectionStateListeners source;
    EXPECT_EQ(TESK__source_selection_state_listeners_init(&source, nullptr), ZC__STATUS_SUCCESS);
    // Would still be -1 if the listener were not called.
    int status = -1;
    EXPECT_EQ(
        TESK__source_selection_state_listeners_add(
            &source, [](void* u, const TESK__SourceSelectionState* s) { *static_cast<int*>(u) = s->status; },
            &status),
        ZC__STATUS_SUCCESS);
    TESK__SourceSelectionState selection {TESK__SOURCE_SELECTION_STATUS_STANDBY};
    EXPECT_EQ(TESK__source_selection_state_listeners_invoke(&source, &selection), ZC__STATUS_SUCCESS);
    EXPECT_EQ(status, TESK__SOURCE_SELECTION_STATUS_STANDBY);
    TESK__source_selection_state_listeners_destroy(&source);

    TESK__TransportControlListeners transport;
    EXPECT_EQ(TESK__transport_control_listeners_init(&transport, nullptr), ZC__STATUS_SUCCESS);
    std::string control;
    EXPECT_EQ(TESK__transport_control_listeners_add(
                  &transport,
                  [](void* u, json_t* c) { *static_cast<std::string*>(u) = json_string_value(c); }, &control),
        ZC__STATUS_SUCCESS);
    json_t* next = json_string("next");
    EXPECT_EQ(TESK__transport_control_listeners_invoke(&transport, next), ZC__STATUS_SUCCESS);
    // The listener copied the text into its own string, so the value may be released before the
    // comparison.
    json_decref(next);
    EXPECT_EQ(control, "next");
    TESK__transport_control_listeners_destroy(&transport);
}

TEST(PluginListeners, AFailedAddLeavesTheListAsItWas)
{
    TESK__OutputMessageListeners list;
    EXPECT_EQ(TESK__output_message_listeners_init(&list, zctest::countingAllocator()), ZC__STATUS_SUCCESS);
    Calls calls;
    // Armed after init, so that the allocation that fails is the one made by add.
    zctest::failAllocation(1);
    EXPECT_EQ(TESK__output_message_listeners_add(&list, onMessageA, &calls), ZC__STATUS_OUT_OF_MEMORY);
    // Disarmed before anything else allocates, so only the add is affected.
    zctest::disarmFailure();
    json_t* message = json_pack("{s:s}", "m", "x");
    // The list must still be usable after the failed add, and must not call the listener that was
    // refused.
    EXPECT_EQ(TESK__output_message_listeners_invoke(&list, message), ZC__STATUS_SUCCESS);
    json_decref(message);
    EXPECT_TRUE(calls.empty());
    TESK__output_message_listeners_destroy(&list);
}

} // namespace
