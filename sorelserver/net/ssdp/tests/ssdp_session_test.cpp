// SSDP sessions on the unit, heard and searched for by the LAN peer across
// the sandbox's veth pair.
#include "net/ssdp/Messages.h"
#include "net/ssdp/Ssdp.h"
#include "support/Lan.h"
#include "support/LogWatch.h"
#include "support/LoopbackClient.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {

using namespace std::chrono_literals;
using lan::sandbox;

const std::string usn = "uuid:4d696e69-0000-4000-8000-00163e0c0a01";

// Passed to create as the provider, and also called directly to work out the reply a test expects.
upnp::service::Service identity()
{
    return {"upnp:rootdevice", usn, "http://{{ip}}:8080/Device.xml", "OS/1.0, UPnP/1.0, Product/1.0"};
}

// Takes a whole header line rather than a target, so a case can vary the header's name and blanks,
// or pass something like "MX: 3" to get a search without any target.
std::string search_for(const std::string& st_line)
{
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
        + st_line + "\r\n\r\n";
}

// Opens the peer's listener before a test creates its sessions, so the first alive cannot be
// missed, and collects the commands that restore the sandbox's network afterwards.
class SsdpSession : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, so no test changes addresses or links outside
        // the sandbox.
        ASSERT_TRUE(lan::inside_sandbox());
        listener = lan::ssdp_listener();
    }

    // Runs after the test body has returned, so sessions held in its locals have already sent
    // their byebye while the addresses were still there. Commands run from first to last, not in
    // reverse, and their failures are ignored: a test may already have undone a change itself.
    void TearDown() override
    {
        for (const std::string& command : cleanup) {
            lan::run(command + " 2>/dev/null");
        }
    }

    // What the peer hears from the unit's address within duration.
    std::vector<lan::Datagram> heard(std::chrono::milliseconds duration, const std::string& from = "")
    {
        // Filtering by source keeps other senders on the network out of the counts. A session on a
        // second address has to be asked for by that address.
        return lan::datagrams_from(*listener, from.empty() ? sandbox().unit_address : from, duration);
    }

    // Adds an address on the unit (undone after the test) or the peer.
    void add_unit_address(const std::string& cidr)
    {
        // The assertion leaves this helper but not the calling test. The undo command is recorded
        // after the address was added, so a failed add leaves nothing to undo.
        ASSERT_EQ(lan::run("ip addr add " + cidr + " dev veth-unit label veth-unit:1").status, 0);
        cleanup.push_back("ip addr del " + cidr + " dev veth-unit");
    }
    void add_peer_address(const std::string& cidr)
    {
        ASSERT_EQ(lan::run_on_peer("ip addr add " + cidr + " dev veth-lan").status, 0);
        // TearDown runs its commands on the unit, so this one carries the prefix that takes it
        // over to the peer.
        cleanup.push_back(sandbox().lan_exec + " ip addr del " + cidr + " dev veth-lan");
    }

    std::unique_ptr<lan::PeerUdp> listener;
    // Order matters: a test puts a command at the front when later ones depend on it.
    std::vector<std::string> cleanup;
};

TEST_F(SsdpSession, AnnouncesAliveOnceAndByebyeWhenDestroyed)
{
    auto session = upnp::service::create(sandbox().unit_address, identity);
    const auto alive = heard(300ms);
    // With the default timing the next alive is 900 s away, so a second datagram here would be a
    // duplicate.
    ASSERT_EQ(alive.size(), 1u);
    EXPECT_EQ(alive[0].text,
        "NOTIFY * HTTP/1.1\r\n"
        "HOST: 239.255.255.250:1900\r\n"
        "CACHE-CONTROL: max-age = 1800\r\n"
        "LOCATION: http://"
            + sandbox().unit_address
            + ":8080/Device.xml\r\n"
              "NT: upnp:rootdevice\r\n"
              "NTS: ssdp:alive\r\n"
              "SERVER: OS/1.0, UPnP/1.0, Product/1.0\r\n"
              "USN: "
            + usn
            + "\r\n"
              "BOOTID.UPNP.ORG: 1\r\n"
              "\r\n");

    // Destroying the session is what sends the byebye. The listener has already handed over the
    // alive, so it does not count again.
    session.reset();
    const auto byebye = heard(300ms);
    ASSERT_EQ(byebye.size(), 1u);
    EXPECT_EQ(byebye[0].text,
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: ssdp:byebye\r\nUSN: "
            + usn + "\r\n\r\n");
}

TEST_F(SsdpSession, AnswersOnlyExactSearchesForItsTypeFromPort1900)
{
    auto session = upnp::service::create(sandbox().unit_address, identity);
    struct Case {
        const char* name;
        std::string datagram;
        bool answered;
    };
    // Case matters for the target's value but not for the header's name. In the last case the
    // search, blank line included, lies well within the first 4096 bytes, so losing the tail of
    // the x's does not change the answer.
    const std::vector<Case> cases = {
        {"root device", search_for("ST: upnp:rootdevice"), true},
        {"all devices", search_for("ST: ssdp:all"), false},
        {"type in other case", search_for("ST: UPNP:rootdevice"), false},
        {"no search target", search_for("MX: 3"), false},
        {"name in lower case with blanks", search_for(" st :  upnp:rootdevice "), true},
        {"target on an unterminated last line",
            "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: upnp:rootdevice", false},
        {"announcement", "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n\r\n", false},
        {"cut to 4096 bytes", search_for("ST: upnp:rootdevice") + std::string(6000, 'x') + "\r\n", true},
    };
    std::vector<std::unique_ptr<lan::PeerUdp>> searchers;
    for (const Case& c : cases) {
        // A socket of its own for each case ties a reply to the search that caused it.
        searchers.push_back(std::make_unique<lan::PeerUdp>(sandbox().peer_address, 0));
        searchers.back()->search(c.datagram);
    }
    // The session answers in the order it receives; once a search sent
    // after all of them is answered, every case has had its turn.
    lan::PeerUdp last(sandbox().peer_address, 0);
    last.search(search_for("ST: upnp:rootdevice"));
    ASSERT_TRUE(last.receive(2s).has_value());

    // No update has been sent, so the replies still carry the first boot id.
    const std::string expected_reply = upnp::message::search_reply(identity(), sandbox().unit_address, 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // No waiting is needed: the answer to the last search shows that any earlier reply has
        // already been sent.
        const auto reply = searchers[i]->receive(0ms);
        ASSERT_EQ(reply.has_value(), cases[i].answered);
        if (reply) {
            EXPECT_EQ(reply->from, sandbox().unit_address);
            // The reply leaves from the SSDP port itself, not from a separate sending socket's
            // port.
            EXPECT_EQ(reply->port, 1900);
            EXPECT_EQ(reply->text, expected_reply);
            EXPECT_FALSE(searchers[i]->receive(0ms).has_value()) << "answered twice";
        }
    }
}

TEST_F(SsdpSession, AnswersOnlySearchersOnItsOwnNetwork)
{
    // 192.0.2.0/25 on the unit: a classful test (255.255.255.0) would take
    // 192.0.2.200 for a neighbour; the interface's real mask does not.
    add_unit_address("192.0.2.2/25");
    add_peer_address("192.0.2.3/25");
    add_peer_address("192.0.2.200/25");
    add_peer_address("203.0.113.1/24");
    // Replies could reach both searchers; only the netmask keeps them out.
    for (const char* network : {"192.0.2.128/25", "203.0.113.0/24"}) {
        ASSERT_EQ(lan::run(std::string("ip route add ") + network + " dev veth-unit").status, 0);
        cleanup.push_back(std::string("ip route del ") + network + " dev veth-unit");
    }
    // Both sessions receive searches sent to the group, so each must judge the sender by its own
    // interface address. This one must stay silent for all three searchers.
    auto home = upnp::service::create(sandbox().unit_address, identity);
    auto second = upnp::service::create("192.0.2.2", identity);

    lan::PeerUdp far("203.0.113.1", 0);
    // Sets the address the search is multicast from, which is what the sessions compare with their
    // network.
    far.multicast_from("203.0.113.1");
    far.search(search_for("ST: upnp:rootdevice"));
    lan::PeerUdp beyond_mask("192.0.2.200", 0);
    beyond_mask.multicast_from("192.0.2.200");
    beyond_mask.search(search_for("ST: upnp:rootdevice"));
    // The neighbour searches last. Once it is answered, the second session has already passed over
    // the two earlier searches, so those sockets can be checked below without waiting.
    lan::PeerUdp neighbour("192.0.2.3", 0);
    neighbour.multicast_from("192.0.2.3");
    neighbour.search(search_for("ST: upnp:rootdevice"));

    const auto reply = neighbour.receive(2s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->from, "192.0.2.2");
    EXPECT_NE(reply->text.find("LOCATION: http://192.0.2.2:8080/Device.xml\r\n"), std::string::npos);
    // The wait gives the first session time to send a wrong second answer.
    EXPECT_FALSE(neighbour.receive(200ms).has_value()) << "answered by both sessions";
    EXPECT_FALSE(far.receive(0ms).has_value());
    EXPECT_FALSE(beyond_mask.receive(0ms).has_value());
}

TEST_F(SsdpSession, UpdateRaisesTheBootIdOfNotificationsAndReplies)
{
    auto session = upnp::service::create(sandbox().unit_address, identity);
    // Takes the first alive off the listener, so that the next call hears nothing but the updates.
    ASSERT_EQ(heard(300ms).size(), 1u);

    upnp::service::notify_updated(*session);
    upnp::service::notify_updated(*session);
    const auto updates = heard(300ms);
    ASSERT_EQ(updates.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto headers = lan::headers_of(updates[i].text);
        EXPECT_EQ(headers.at("NTS"), "ssdp:update");
        // The alive carried 1, so the two updates carry 2 and 3, in the order they were requested.
        EXPECT_EQ(headers.at("BOOTID.UPNP.ORG"), std::to_string(i + 2));
    }

    lan::PeerUdp searcher(sandbox().peer_address, 0);
    searcher.search(search_for("ST: upnp:rootdevice"));
    const auto reply = searcher.receive(2s);
    ASSERT_TRUE(reply.has_value());
    // A reply carries the current boot id, not the one the session started with.
    EXPECT_EQ(lan::headers_of(reply->text).at("BOOTID.UPNP.ORG"), "3");
}

TEST_F(SsdpSession, RepeatsAliveWithTheSameBootIdUntilTheByebye)
{
    upnp::service::Timing timing;
    // Alives are due at about 0, 200, 400, 600, 800 and 1000 ms. Asking for four of those six
    // leaves room for a slow machine.
    timing.announce_interval = 200ms;
    auto session = upnp::service::create(sandbox().unit_address, identity, timing);
    const auto alive = heard(1100ms);
    ASSERT_GE(alive.size(), 4u);
    for (const auto& datagram : alive) {
        // Equal texts mean that repeating an alive leaves the boot id alone; only an update raises
        // it.
        EXPECT_EQ(datagram.text, alive[0].text);
    }
    EXPECT_EQ(lan::headers_of(alive[0].text).at("BOOTID.UPNP.ORG"), "1");

    session.reset();
    // Listens for more than two intervals, so a timer that outlived the session would be heard.
    const auto last = heard(500ms);
    ASSERT_EQ(last.size(), 1u) << "an alive after the byebye";
    EXPECT_EQ(lan::headers_of(last[0].text).at("NTS"), "ssdp:byebye");
}

TEST_F(SsdpSession, AFailedNotificationIsSentAgainAtMostFourTimes)
{
    upnp::service::Timing timing;
    // Short enough to place the link's changes between two attempts: sends fall at about 0, 200,
    // 400, 600 and 800 ms.
    timing.retry_delay = 200ms;
    auto session = upnp::service::create(sandbox().unit_address, identity, timing);
    ASSERT_EQ(heard(300ms).size(), 1u);
    // A link that is down refuses the session's sends at once; the
    // address stays, so the session itself carries on.
    cleanup.push_back("ip link set veth-unit up");
    // Taking the link down drops its routes, and bringing it up does not restore this one. Both
    // commands are recorded before the link goes down, so a failed assertion still leads to a
    // working network, and the link comes up before the route that needs it.
    cleanup.push_back("ip route replace 224.0.0.0/4 dev veth-unit");

    ASSERT_EQ(lan::run("ip link set veth-unit down").status, 0);
    upnp::service::notify_updated(*session);
    std::this_thread::sleep_for(300ms); // the send and the first retry fail
    ASSERT_EQ(lan::run("ip link set veth-unit up").status, 0);
    // The link is back at about 300 ms, so the retry at 400 ms gets through. Hearing exactly one
    // datagram shows that a success ends the retries, and its boot id of 2 that a retry does not
    // raise the id again.
    const auto retried = heard(500ms);
    ASSERT_EQ(retried.size(), 1u);
    EXPECT_EQ(lan::headers_of(retried[0].text).at("BOOTID.UPNP.ORG"), "2");

    ASSERT_EQ(lan::run("ip link set veth-unit down").status, 0);
    upnp::service::notify_updated(*session);
    // The five sends fail by 800 ms; a sixth would go out at 1000 ms.
    std::this_thread::sleep_for(900ms);
    ASSERT_EQ(lan::run("ip link set veth-unit up").status, 0);
    // The link is up again before a sixth send would be due at 1000 ms, so that send would be
    // heard here.
    EXPECT_TRUE(heard(500ms).empty()) << "sent again after four retries";
}

TEST_F(SsdpSession, HostileDatagramsAreDroppedAndLoggedWithinBounds)
{
    // The level is shared by the whole process and is put back at the end of the test. The checks
    // in between are EXPECTs, which do not return early and so cannot skip that.
    sorel::log::setLogLevel(sorel::log::LogLevel::DEBUG);
    sorel::log::testing::LogWatch log;
    auto session = upnp::service::create(sandbox().unit_address, identity);

    lan::PeerUdp attacker(sandbox().peer_address, 0);
    for (int i = 0; i < 300; ++i) {
        // Even rounds send 4096 to 4394 bytes of one repeated value, from exactly one receive
        // buffer to well past it. Odd rounds send a well-formed search that lacks its ST line.
        attacker.search(i % 2 == 0 ? std::string(4096 + i, static_cast<char>(i)) : search_for("MX: 1"));
    }
    // The flood overruns the socket's buffer, so a search right behind it
    // may be lost on the way in; it is repeated until one is answered.
    lan::PeerUdp searcher(sandbox().peer_address, 0);
    bool answered = false;
    for (int attempt = 0; attempt < 10 && !answered; ++attempt) {
        searcher.search(search_for("ST: upnp:rootdevice"));
        answered = searcher.receive(500ms).has_value();
    }
    EXPECT_TRUE(answered) << "the responder stopped";
    EXPECT_FALSE(attacker.receive(0ms).has_value());

    const auto dropped = log.matching("malformed");
    EXPECT_GE(dropped.size(), 1u);
    // Up to 300 bad datagrams may leave no more than ten records, so a flood on the network cannot
    // fill the log.
    EXPECT_LE(dropped.size(), 10u);
    sorel::log::setLogLevel(sorel::log::LogLevel::INFO);
}

TEST_F(SsdpSession, AFailingProviderLeavesTheResponderAnswering)
{
    sorel::log::testing::LogWatch log;
    // Atomic because the test changes it while the running session may be calling the provider. It
    // is declared before the session, whose destruction calls the provider once more.
    std::atomic<bool> failing {false};
    auto session = upnp::service::create(sandbox().unit_address, [&] {
        if (failing) {
            throw std::runtime_error("identity unavailable");
        }
        return identity();
    });
    // Set after create has returned, since the first alive needs an identity too.
    failing = true;
    lan::PeerUdp first(sandbox().peer_address, 0);
    first.search(search_for("ST: upnp:rootdevice"));
    // The record shows that the search reached the provider and failed there, so the missing reply
    // checked next is not merely a late one.
    ASSERT_TRUE(log.wait_for("identity unavailable", 2s));
    EXPECT_FALSE(first.receive(0ms).has_value());

    failing = false;
    lan::PeerUdp second(sandbox().peer_address, 0);
    // The same session answers again: the exception cost one reply and did not end the responder.
    second.search(search_for("ST: upnp:rootdevice"));
    EXPECT_TRUE(second.receive(2s).has_value());
}

TEST_F(SsdpSession, CreationFailuresLeaveNothingRunningAndSendNothing)
{
    // Counted before the first attempt, so a thread left behind by any of the three failures shows
    // up in the comparison below.
    const int threads = nettest::threadCount();
    try {
        // The text is valid IPv4, so parsing succeeds and joining the group is what fails. The
        // check below tests that the message starts with "set_option".
        upnp::service::create("192.0.2.77", identity);
        FAIL() << "a session on an address no interface carries";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("set_option", 0), 0u) << e.what();
    }
    EXPECT_THROW(upnp::service::create("not an address", identity), std::system_error);
    // The empty std::function throws when it is called for the first identity, after a valid
    // address has been given.
    EXPECT_THROW(
        upnp::service::create(sandbox().unit_address, upnp::service::Provider {}), std::bad_function_call);
    EXPECT_EQ(nettest::threadCount(), threads);
    // The listener has been open since SetUp, so it would have caught an alive sent by any of the
    // failed attempts.
    EXPECT_TRUE(heard(300ms).empty());
}

TEST_F(SsdpSession, SessionsOnOneHostShareThePortAndAnnounceFromTheirOwnAddress)
{
    add_unit_address("192.0.2.2/24");
    auto first = upnp::service::create(sandbox().unit_address, identity);
    auto second = upnp::service::create("192.0.2.2", identity);
    std::map<std::string, std::string> locations;
    // Reads the listener directly, because heard() keeps one sender and this test needs both.
    // Datagrams from the peer's own address are passed over.
    for (const auto& datagram : listener->receive_for(300ms)) {
        if (datagram.from != sandbox().peer_address) {
            EXPECT_TRUE(
                locations.emplace(datagram.from, lan::headers_of(datagram.text).at("LOCATION")).second)
                << "two announcements from " << datagram.from;
        }
    }
    EXPECT_EQ(locations,
        (std::map<std::string, std::string> {
            {sandbox().unit_address, "http://" + sandbox().unit_address + ":8080/Device.xml"},
            {"192.0.2.2", "http://192.0.2.2:8080/Device.xml"}}));
}

TEST_F(SsdpSession, LocalAddressesLeaveLoopbackOutAndKeepInterfaceOrder)
{
    EXPECT_EQ(upnp::service::get_local_ip_addresses_v4(), std::vector<std::string> {sandbox().unit_address});
    EXPECT_EQ(upnp::service::get_local_ip_address_v4(), sandbox().unit_address);

    add_unit_address("192.0.2.2/24");
    EXPECT_EQ(upnp::service::get_local_ip_addresses_v4(),
        (std::vector<std::string> {sandbox().unit_address, "192.0.2.2"}));

    ASSERT_EQ(lan::run("ip addr flush dev veth-unit").status, 0);
    cleanup.insert(cleanup.begin(), "ip addr add " + sandbox().unit_address + "/24 dev veth-unit");
    cleanup.push_back("ip route replace 224.0.0.0/4 dev veth-unit");
    try {
        upnp::service::get_local_ip_addresses_v4();
        FAIL() << "no usable address";
    } catch (const std::runtime_error& e) {
        // The two functions differ in their text, "found" being in this one alone, so the
        // comparisons are exact.
        EXPECT_STREQ(e.what(), "no interface address found");
    }
    try {
        upnp::service::get_local_ip_address_v4();
        FAIL() << "no usable address";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no interface address");
    }
}

} // namespace
