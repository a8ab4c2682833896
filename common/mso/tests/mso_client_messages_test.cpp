// The client's handling of the service's messages, fed straight to it
// without a connection: which callbacks run with which values, what is
// ignored, and what is queued for sending.
#include "client_test_support.h"
#include "mso_client_internal.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using mso::testing::Recorder;
using mso::testing::text;

// Each test plays the service by passing message text to mso::processMessage on its own thread,
// then checks what the recorders collected, what printValue returns, or what takeOutgoing hands
// over. Callbacks have run by the time processMessage returns, so the tests need no waiting. The
// document, the registrations and the outgoing queue belong to the process, not to the fixture, so
// TearDown has to undo whatever a test leaves there. Where a test calls watch decides what is
// recorded: before the first document it captures the initial report, after it only later updates.
class Messages : public testing::Test {
protected:
    void TearDown() override
    {
        // All recorders share one callback function and each call removes only its earliest
        // registration, so it takes one call per recorder. This must happen before recorders_ is
        // destroyed, because the registrations hold raw pointers into it. mso_unset_cb does not
        // start the client, so no service thread appears here.
        for (size_t i = 0; i < recorders_.size(); ++i) {
            mso_unset_cb(Recorder::callback);
        }
        mso::connectionDown();
    }

    Recorder& watch(const char* path)
    {
        // Held by pointer so that a recorder keeps its address when the vector grows; both the
        // registration and the returned reference depend on that.
        recorders_.push_back(std::make_unique<Recorder>());
        mso::addCallback(path, Recorder::callback, recorders_.back().get());
        return *recorders_.back();
    }

    static std::string value(const char* path) { return text(mso::printValue(path)); }

private:
    std::vector<std::unique_ptr<Recorder>> recorders_;
};

TEST_F(Messages, UpdateBeforeTheFirstDocumentDoesNothing)
{
    Recorder& volume = watch("/volume");
    // An "add" needs no existing member, so only the lack of a document can make this patch fail.
    mso::processMessage(R"(msoupdate [{"op":"add","path":"/volume","value":-30}])");
    EXPECT_EQ(value("/volume"), "<none>");
    EXPECT_EQ(value(""), "<none>");
    EXPECT_EQ(volume.count(), 0u);
}

TEST_F(Messages, FirstDocumentCallsEveryPathOnce)
{
    Recorder& volume = watch("/volume");
    Recorder& vpl = watch("/cal/vpl");
    Recorder& cal = watch("/cal");
    Recorder& absent = watch("/absent");
    // Differs from the member "input" in case only, and is still expected to find it.
    Recorder& input = watch("/INPUT");
    mso::processMessage(R"(mso {"volume":-30,"input":"zaph","cal":{"vpl":-80}})");

    EXPECT_EQ(volume.calls(), std::vector<std::string> {"-30"});
    EXPECT_EQ(vpl.calls(), std::vector<std::string> {"-80"});
    EXPECT_EQ(cal.calls(), std::vector<std::string> {"{\n\t\"vpl\":\t-80\n}"});
    EXPECT_EQ(absent.calls(), std::vector<std::string> {"<none>"});
    EXPECT_EQ(input.calls(), std::vector<std::string> {"\"zaph\""});
}

TEST_F(Messages, UpdateCallsChangedPathsTheirParentsAndAbsentPaths)
{
    mso::processMessage(R"(mso {"volume":-30,"cal":{"vpl":-80,"other":1}})");
    // Registering does not report the current value, so these recorders start empty although a
    // document is present.
    Recorder& volume = watch("/volume");
    Recorder& vpl = watch("/cal/vpl");
    Recorder& cal = watch("/cal");
    Recorder& other = watch("/cal/other");
    Recorder& absent = watch("/absent");
    mso::processMessage(R"(msoupdate [{"op":"replace","path":"/cal/vpl","value":-70}])");

    EXPECT_EQ(vpl.calls(), std::vector<std::string> {"-70"});
    EXPECT_EQ(cal.calls(), std::vector<std::string> {"{\n\t\"vpl\":\t-70,\n\t\"other\":\t1\n}"});
    EXPECT_EQ(volume.count(), 0u);
    EXPECT_EQ(other.count(), 0u);
    // Absent before and after compares unequal: reported on every update.
    EXPECT_EQ(absent.calls(), std::vector<std::string> {"<none>"});
    mso::processMessage(R"(msoupdate [{"op":"replace","path":"/volume","value":-29}])");
    EXPECT_EQ(volume.calls(), std::vector<std::string> {"-29"});
    EXPECT_EQ(absent.calls(), (std::vector<std::string> {"<none>", "<none>"}));
}

TEST_F(Messages, MalformedMessagesAreIgnored)
{
    mso::processMessage(R"(mso {"volume":-30})");
    Recorder& volume = watch("/volume");
    // An absent path is reported on every applied update, so its zero count at the end shows that
    // no message was applied, not merely that the volume stayed the same.
    Recorder& absent = watch("/absent");
    const char* const ignored[] = {
        "",
        " mso {\"volume\":1}",
        "mso",
        "mso ",
        "mso notjson",
        "mso {\"volume\":2} trailing",
        "msoupdate",
        "msoupdate notjson",
        "msoupdate {\"op\":\"replace\",\"path\":\"/volume\",\"value\":3}",
        "msoupdate  [{\"op\":\"replace\",\"path\":\"/volume\",\"value\":4}] x",
        "MSO {\"volume\":5}",
        "msoupdatex [{\"op\":\"replace\",\"path\":\"/volume\",\"value\":6}]",
        "hello world",
        "getmso",
    };
    for (const char* message : ignored) {
        mso::processMessage(message);
        EXPECT_EQ(value("/volume"), "-30") << message;
    }
    // A NUL inside the text ends nothing early.
    mso::processMessage(std::string("mso\0{\"volume\":7}", 16));
    EXPECT_EQ(value("/volume"), "-30");
    EXPECT_EQ(volume.count(), 0u);
    EXPECT_EQ(absent.count(), 0u);
}

TEST_F(Messages, PatchStopsAtTheFirstFailureKeepingWhatWentBefore)
{
    mso::processMessage(R"(mso {"volume":-30})");
    Recorder& volume = watch("/volume");
    // The first operation sets -20, the second fails because "/nope" does not exist, and the third
    // is never reached. The watcher still hears of the part that was applied.
    mso::processMessage(
        R"(msoupdate [{"op":"replace","path":"/Volume","value":-20},)"
        R"({"op":"replace","path":"/nope","value":1},{"op":"add","path":"/after","value":1}])");
    EXPECT_EQ(value("/volume"), "-20");
    EXPECT_EQ(value("/after"), "<none>");
    // The member keeps its name; a patch path in other letters still finds it.
    EXPECT_EQ(value(""), "{\n\t\"volume\":\t-20\n}");
    EXPECT_EQ(volume.calls(), std::vector<std::string> {"-20"});
}

TEST_F(Messages, ValuesPrintAsCJsonPrintsThem)
{
    mso::processMessage(R"(mso {"rate":48000,"gain":-30.5,"name":"a\"b","on":true,"off":false,"list":[1,2],)"
                        R"("none":null,"empty":{}})");
    const std::pair<const char*, const char*> cases[] = {
        {"/rate", "48000"},
        {"/gain", "-30.5"},
        {"/name", "\"a\\\"b\""},
        {"/on", "true"},
        {"/off", "false"},
        {"/list", "[1, 2]"},
        {"/none", "null"},
        {"/empty", "{\n}"},
        {"/list/1", "2"},
        {"/RATE", "48000"},
        {"/missing", "<none>"},
        {"rate", "<none>"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(value(path), expected) << path;
    }
}

// Distinct callbacks, so that removal by callback picks one registration.
std::vector<std::string> gOrder;
// Each letter instantiates a separate function, and so a separate address for mso_unset_cb to
// match.
template<char Name> void named(const char* /*value*/, void* /*opaque*/)
{
    gOrder.emplace_back(1, Name);
}

TEST_F(Messages, RemovalInTheMiddleKeepsTheOthersInOrder)
{
    gOrder.clear();
    mso::addCallback("/x", named<'a'>, nullptr);
    mso::addCallback("/x", named<'b'>, nullptr);
    mso::addCallback("/y", named<'c'>, nullptr);
    mso::addCallback("/x", named<'b'>, nullptr);
    // Leaves a, c, b. Removing the later registration instead would give a, b, c, so the expected
    // order tells the two apart.
    mso_unset_cb(named<'b'>); // the earliest of the two
    mso_unset_cb(named<'z'>); // not registered: nothing happens
    mso::processMessage(R"(mso {"x":1,"y":2})");
    EXPECT_EQ(gOrder, (std::vector<std::string> {"a", "c", "b"}));
    // These registrations have no recorder, so TearDown would not remove them.
    mso_unset_cb(named<'a'>);
    mso_unset_cb(named<'b'>);
    mso_unset_cb(named<'c'>);
    gOrder.clear();
    mso::processMessage(R"(msoupdate [{"op":"replace","path":"/x","value":3}])");
    EXPECT_TRUE(gOrder.empty());
}

int gSelfRemovingCalls = 0;
std::string gSeenInside;
void removesItself(const char* /*value*/, void* /*opaque*/)
{
    ++gSelfRemovingCalls;
    gSeenInside = text(mso::printValue("/x")); // reading from a callback is allowed
    // Called from inside the very call being removed, so it must return without waiting for that
    // call to finish.
    mso_unset_cb(removesItself);
}

TEST_F(Messages, CallbackMayReadAndRemoveItself)
{
    mso::addCallback("/x", removesItself, nullptr);
    mso::processMessage(R"(mso {"x":1})");
    mso::processMessage(R"(msoupdate [{"op":"replace","path":"/x","value":2}])");
    EXPECT_EQ(gSelfRemovingCalls, 1);
    // The callback read 1, so the new document is already in place when callbacks run.
    EXPECT_EQ(gSeenInside, "1");
}

TEST_F(Messages, LosingTheConnectionDropsDocumentAndWritesQuietly)
{
    // Puts "getmso" in the queue and lets the write below be accepted; the empty queue at the end
    // therefore covers both.
    mso::connectionUp();
    mso::processMessage(R"(mso {"volume":-30})");
    Recorder& volume = watch("/volume");
    mso::queueWrite(mso::formatChange("/volume", "-29.000000"));
    mso::connectionDown();
    EXPECT_EQ(value("/volume"), "<none>");
    EXPECT_EQ(volume.count(), 0u);
    EXPECT_FALSE(mso::hasOutgoing());

    // The next document is a first one again: every path is reported.
    mso::processMessage(R"(mso {"volume":-30})");
    EXPECT_EQ(volume.calls(), std::vector<std::string> {"-30"});
}

TEST_F(Messages, WritesWaitForAConnectionAndFollowGetmso)
{
    mso::queueWrite(mso::formatChange("/volume", "-1.000000")); // no connection: dropped
    EXPECT_FALSE(mso::hasOutgoing());
    mso::connectionUp();
    mso::queueWrite(mso::formatChange("/volume", "-30.500000"));
    mso::queueWrite(mso::formatChange("/input", "\"zaph\""));
    std::vector<std::string> sent;
    std::string message;
    // Starts as true so that the final false can only have come from takeOutgoing.
    bool more = true;
    while (mso::takeOutgoing(message, more)) {
        sent.push_back(message);
    }
    EXPECT_FALSE(more);
    // The value text goes into the message unchanged: -30.500000 keeps its zeros, which parsing
    // and printing again would shorten to -30.5.
    EXPECT_EQ(sent,
        (std::vector<std::string> {
            "getmso",
            R"(changemso [{"op":"replace","path":"/volume","value":-30.500000}])",
            R"(changemso [{"op":"replace","path":"/input","value":"zaph"}])",
        }));
}

} // namespace
