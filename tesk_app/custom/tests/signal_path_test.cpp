// The signal-path report built from a controller-state document given as
// path -> JSON text, the way the controller-state client hands values out.
#include "signal_path.h"

#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using State = std::map<std::string, std::string>;

json_t* getFromState(const char* path, void* context)
{
    const auto& state = *static_cast<const State*>(context);
    auto it = state.find(path);
    // Hands out a new reference each time, as the getter type demands, because the builder
    // releases what it gets. JSON_DECODE_ANY is needed since most values in the map are bare
    // strings, numbers or booleans.
    return it == state.end() ? nullptr : json_loads(it->second.c_str(), JSON_DECODE_ANY, nullptr);
}

// The report as compact text, members in the order the report has them.
std::string report(const State& state)
{
    // The context parameter is a plain void pointer, so const has to be cast away; getFromState
    // puts it back and only reads the map.
    json_t* array = tesk_app_build_signal_path(getFromState, const_cast<State*>(&state));
    // The dumped text is heap memory of its own, so it is freed separately from the array.
    char* text = json_dumps(array, JSON_COMPACT);
    std::string out = text;
    free(text);
    json_decref(array);
    return out;
}

// Surround "Direct", room correction, parametric EQ, tone controls and
// loudness off, equal rates.
const State kNeutral = {
    {"/status/SurroundMode", R"("Direct")"},
    {"/status/raw/inputSampleRate", "48000"},
    {"/status/raw/outputSampleRate", "48000"},
    {"/cal/sorelactive", R"("off")"},
    {"/cal/currentsorelslot", "1"},
    {"/cal/slots/1/name", R"("Living")"},
    {"/peq/peqsw", "false"},
    {"/peq/currentpeqslot", "2"},
    {"/peq/slots/2/name", R"("Flat")"},
    {"/eq/tc", "false"},
    {"/eq/treble/level", "3"},
    {"/eq/bass/level", "-2.5"},
    {"/loudness", R"("off")"},
    {"/loudnessCurve", R"("Low")"},
};

// The two elements that the builder adds without looking at the state. The brackets are left out
// so that a test can put further elements in front.
const std::string kFixed = R"({"type":"eq","sub_type":"bass_management","quality":"enhanced"},)"
                           R"({"type":"output","method":"analog","quality":"lossless"})";

State with(State state, const State& changes)
{
    // The state was passed by value, so kNeutral itself stays as it is; a changed path replaces
    // its neutral value, a new one is added.
    for (const auto& [path, value] : changes) {
        state[path] = value;
    }
    return state;
}

TEST(SignalPathTest, NeutralStateGivesOnlyTheTwoFixedElements)
{
    EXPECT_EQ(report(kNeutral), "[" + kFixed + "]");
    // With no paths at all the getter gives null each time, and each type check in the builder
    // treats that as off.
    EXPECT_EQ(report({}), "[" + kFixed + "]") << "an empty state as well";
}

TEST(SignalPathTest, EachActiveStageAddsItsElement)
{
    // The element is the exact text expected before the fixed part. It may hold two objects, as in
    // the tone controls case, where treble and bass each add one.
    struct Case {
        const char* name;
        State changes;
        std::string element;
    };
    // Each case changes one path and takes the rest from kNeutral: the conversion case sets only
    // the output to 96000, so from_sample_rate is the neutral 48000, and the presets are the names
    // of slots 1 and 2.
    const Case cases[] = {
        {"upmixing", {{"/status/SurroundMode", R"("Dolby Surround")"}},
            R"({"type":"torvane","sub_type":"upmixing","quality":"enhanced","mode":"Dolby Surround"})"},
        {"room correction", {{"/cal/sorelactive", R"("on")"}},
            R"({"type":"torvane","sub_type":"sorel","quality":"enhanced","preset":"Living"})"},
        {"parametric eq", {{"/peq/peqsw", "true"}},
            R"({"type":"torvane","sub_type":"parametric_eq","quality":"enhanced","preset":"Flat"})"},
        {"rate conversion", {{"/status/raw/outputSampleRate", "96000"}},
            R"({"quality":"enhanced","type":"pcm_sample_rate_conversion","from_sample_rate":48000,)"
            R"("to_sample_rate":96000})"},
        {"tone controls", {{"/eq/tc", "true"}},
            R"({"quality":"enhanced","type":"eq","sub_type":"treble","gain":3},)"
            R"({"quality":"enhanced","type":"eq","sub_type":"bass","gain":-2.5})"},
        {"loudness", {{"/loudness", R"("on")"}},
            R"({"quality":"enhanced","type":"torvane","sub_type":"loudness","mode":"Low"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(report(with(kNeutral, c.changes)), "[" + c.element + "," + kFixed + "]") << c.name;
    }
}

TEST(SignalPathTest, EverythingActiveKeepsTheReportOrder)
{
    // The input rate of 44100 differs from the neutral output rate of 48000, which is what brings
    // in the conversion element.
    State all = with(kNeutral,
        {{"/status/SurroundMode", R"("Auro")"}, {"/cal/sorelactive", R"("on")"}, {"/peq/peqsw", "true"},
            {"/status/raw/inputSampleRate", "44100"}, {"/eq/tc", "true"}, {"/loudness", R"("on")"}});
    auto parsed = nlohmann::json::parse(report(all));
    std::vector<std::string> kinds;
    for (const auto& element : parsed) {
        // The conversion and output elements have no sub_type, so their type stands in for it.
        kinds.push_back(element.value("sub_type", element.value("type", "")));
    }
    EXPECT_EQ(kinds,
        (std::vector<std::string> {"upmixing", "sorel", "parametric_eq", "pcm_sample_rate_conversion",
            "treble", "bass", "loudness", "bass_management", "output"}));
}

TEST(SignalPathTest, ValuesThatDoNotQualifyAddNothing)
{
    // Each case has a wrong type or a zero gain. The switches are not alike: sorelactive and
    // loudness need the string "on", while peqsw and tc need the JSON value true.
    const State cases[] = {
        {{"/status/SurroundMode", "3"}},
        {{"/cal/sorelactive", "true"}},
        {{"/peq/peqsw", R"("on")"}},
        {{"/status/raw/outputSampleRate", "96000.5"}},
        {{"/status/raw/outputSampleRate", R"("96000")"}},
        {{"/eq/tc", "true"}, {"/eq/treble/level", "0"}, {"/eq/bass/level", "0.0"}},
        {{"/eq/tc", "true"}, {"/eq/treble/level", R"("3")"}, {"/eq/bass/level", "null"}},
        {{"/loudness", "true"}},
    };
    for (const auto& changes : cases) {
        // A failure names only the first changed path in map order, so the tone control cases both
        // show as /eq/tc.
        EXPECT_EQ(report(with(kNeutral, changes)), "[" + kFixed + "]") << changes.begin()->first;
    }
}

TEST(SignalPathTest, AbsentValuesLeaveTheirMemberOut)
{
    // The state has no /cal/currentsorelslot and no /loudnessCurve.
    State state
        = {{"/cal/sorelactive", R"("on")"}, {"/loudness", R"("on")"}, {"/cal/slots/0/name", R"("Zero")"}};
    EXPECT_EQ(report(state),
        R"([{"type":"torvane","sub_type":"sorel","quality":"enhanced","preset":"Zero"},)"
        R"({"quality":"enhanced","type":"torvane","sub_type":"loudness"},)"
            + kFixed + "]")
        << "no slot number reads as slot 0; no curve leaves the mode out";
}

TEST(SignalPathTest, LongSlotNumbersAreCutShortInThePointer)
{
    // The pointer keeps 19 characters: three digits fit, a fourth cuts the
    // name's last letter, and the preset is looked up under what is left.
    State state = {{"/peq/peqsw", "true"}, {"/peq/currentpeqslot", "1234"},
        {"/peq/slots/1234/nam", R"("cut")"}, {"/peq/slots/1234/name", R"("whole")"}};
    // "/peq/slots/1234/name" has 20 characters, so the last one is lost and the value under
    // ".../nam" is found, not "whole".
    EXPECT_EQ(nlohmann::json::parse(report(state))[0]["preset"], "cut");
    state = {
        {"/cal/sorelactive", R"("on")"}, {"/cal/currentsorelslot", "-42"}, {"/cal/slots/-42/name", R"("n")"}};
    // The minus sign takes up one of the three places: "/cal/slots/-42/name" is exactly 19
    // characters.
    EXPECT_EQ(nlohmann::json::parse(report(state))[0]["preset"], "n");
    state = {
        {"/cal/sorelactive", R"("on")"}, {"/cal/currentsorelslot", "999"}, {"/cal/slots/999/name", R"("m")"}};
    // 999 is the largest slot number whose pointer still fits whole.
    EXPECT_EQ(nlohmann::json::parse(report(state))[0]["preset"], "m");
}

} // namespace
