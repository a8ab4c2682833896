// Names the cases of a table-driven test after their `name` field, so a
// failure reads "Options/ProcessArgsTest.ReadsOptionsInOrder/TraceLevel".
#pragma once

#include <gtest/gtest.h>
#include <string>

struct CaseName {
    template<typename Case> std::string operator()(const testing::TestParamInfo<Case>& test) const
    {
        return test.param.name;
    }
};
