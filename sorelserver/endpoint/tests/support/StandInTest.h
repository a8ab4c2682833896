// A test suite that talks to one stand-in for avDirector. The stand-in
// lives as long as the suite: the controller link keeps the console queue
// it opened first for the life of the process.
#pragma once

#include "AvDirectorStandIn.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace standin {

class StandInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { standIn = new AvDirectorStandIn(); }
    static void TearDownTestSuite()
    {
        delete standIn;
        standIn = nullptr;
    }

    // Everything the server has sent so far, taken from the stand-in.
    static std::vector<ConsoleMessage> received()
    {
        standIn->sync();
        return standIn->takeMessages();
    }

    static std::vector<std::string> receivedTexts()
    {
        standIn->sync();
        return standIn->takeTexts();
    }

    inline static AvDirectorStandIn* standIn = nullptr;
};

} // namespace standin
