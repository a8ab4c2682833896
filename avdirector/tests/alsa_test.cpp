// ALSA rate sensing against the sandbox's stand-in of the driver's sysfs
// attribute: a changed rate posts one event, a missing attribute reads as 1
// and is reported ten times only.
#include "ALSAI2S.h"
#include "MsgQMgr.h"
#include "StdoutCapture.h"
#include "SysUi.h"
#include "qelTrace.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

constexpr char kRate[] = "/sys/devices/platform/qdm100/rate";

void writeRate(const std::string& text)
{
    std::ofstream out(kRate, std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

class AlsaRateTest : public testing::Test {
protected:
    void SetUp() override
    {
        qelTrace_init("stdout");
        // The rate service posts through the controller object: built here,
        // its start-up lines (its power-MCU read fails: there is no board
        // here) stay out of the captures.
        StdoutCapture quiet;
        (void)SysUiClass::getInstance();
        (void)quiet.finish();
        drain();
    }
    void TearDown() override { writeRate("48000\n"); }

    static std::vector<AppEvent_t> drain()
    {
        std::vector<AppEvent_t> events;
        UINT8 device = 0xEE;
        UINT32 info = 0xEEEE;
        void* data = &device;
        for (AppEvent_t e; (e = MsgQMgr::getInstance()->getNextMsg(device, info, &data)) != AppEvent_NONE;) {
            EXPECT_EQ(device, 0);
            EXPECT_EQ(info, 0u);
            EXPECT_EQ(data, nullptr);
            events.push_back(e);
        }
        return events;
    }
};

TEST_F(AlsaRateTest, ReadsTheAttribute)
{
    EXPECT_EQ(ALSAI2S::getRate(), 48000);
    writeRate("44100\n");
    EXPECT_EQ(ALSAI2S::getRate(), 44100);
    writeRate("abc\n");
    EXPECT_EQ(ALSAI2S::getRate(), 0);
    writeRate("");
    EXPECT_EQ(ALSAI2S::getRate(), 0);
}

TEST_F(AlsaRateTest, ChangedRatePostsOneEvent)
{
    int keptRate = 48000;
    writeRate("44100\n");

    StdoutCapture capture;
    ALSAI2S::serviceRate(keptRate);
    EXPECT_EQ(capture.finish(), "ALSAI2S::serviceRate(): Posting event AppEvent_ALSA_NEW_RATE\r\n");
    EXPECT_EQ(drain(), std::vector<AppEvent_t> {AppEvent_ALSA_NEW_RATE});
    static_assert(AppEvent_ALSA_NEW_RATE == 54);

    // Standing in for the main loop: the handler of the event keeps the new
    // rate, and the next pass finds nothing to report.
    keptRate = ALSAI2S::getRate();
    EXPECT_EQ(keptRate, 44100);
    StdoutCapture quiet;
    ALSAI2S::serviceRate(keptRate);
    EXPECT_EQ(quiet.finish(), "");
    EXPECT_TRUE(drain().empty());
}

TEST_F(AlsaRateTest, MissingAttributeReadsOneAndIsReportedTenTimes)
{
    ASSERT_EQ(unlink(kRate), 0);
    StdoutCapture capture;
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(ALSAI2S::getRate(), 1) << i;
    }
    const std::string out = capture.finish();
    EXPECT_EQ(count(out, "\033[31mgetRate."), 10u) << out;
    EXPECT_EQ(count(out, ": Linux audio interface is apparently not installed.\033[0m\n\r"), 10u) << out;
    EXPECT_EQ(count(out, "\033[31m /sys/devices/platform/qdm100/rate cannot be opened.\033[0m\n\r"), 10u)
        << out;

    // The missing attribute reads as rate 1, so a kept rate of 48000 differs.
    StdoutCapture service;
    ALSAI2S::serviceRate(48000);
    EXPECT_NE(service.finish().find("Posting event AppEvent_ALSA_NEW_RATE"), std::string::npos);
    EXPECT_EQ(drain(), std::vector<AppEvent_t> {AppEvent_ALSA_NEW_RATE});
}

} // namespace
