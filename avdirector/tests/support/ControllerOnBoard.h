// The controller in-process on the unit's simulated board after a real
// discovery, with the QDM module up (it boots at once when discovery
// releases its reset) and its start-up announcement taken; the QDM link's
// waits move the simulator's clock. The controller objects outlive each
// test: a test that counts on a setting sets it.
#pragma once

#include "UnitBoard.h"

#include <string>
#include <vector>

class ControllerOnBoard : public UnitBoard {
protected:
    void SetUp() override;
    void TearDown() override;
    // Board changes that discovery must see.
    virtual void beforeDiscovery() { }

    // The texts the QDM model received since the log was last cleared.
    std::vector<std::string> qdmTexts();
    // Runs a console text through the dispatcher and returns what it
    // printed; `consumed` is what the dispatcher's result must say.
    std::string word(const char* text, bool consumed = true);
};
