// The pointer and patch operations against the cases the controller-state
// document meets: case-insensitive member names, partial patches, whole new
// branches added leniently, and every malformed operation refused without
// touching the document.
#include "cjson_patch.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

namespace {

// Lets Json free a whole tree when it goes out of scope. unique_ptr skips the deleter for a null
// pointer, so a fixture that failed to parse needs no special handling.
struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// Hands the caller an owned tree. Unparsable text is recorded as a test failure but does not stop
// the test: the caller goes on with a null Json.
Json parse(const std::string& text)
{
    Json json(cJSON_Parse(text.c_str()));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one.
    EXPECT_NE(json, nullptr) << "fixture is not JSON: " << text;
    return json;
}

std::string print(const cJSON* json)
{
    if (json == nullptr) {
        return "<none>";
    }
    // The text is a separate allocation that the caller owns. It is copied into a string and then
    // released with free, which matches cJSON's default allocator; a test that installed other
    // cJSON hooks would have to change this too.
    char* text = cJSON_PrintUnformatted(json);
    std::string result = text;
    std::free(text);
    return result;
}

// The expected document, printed the way cJSON prints it.
std::string canonical(const std::string& text)
{
    // The temporary Json lives until the end of the full expression, so the tree still exists
    // while print reads it. Passing expectations through cJSON means that spacing in a fixture, or
    // 1.0 written for 1, makes no difference.
    return print(parse(text).get());
}

// One row of the patch table. The pointers refer to string literals, so gtest can copy rows freely
// without anything to release.
struct PatchCase {
    // Becomes part of the gtest test name, so it must be unique in the table and hold only ASCII
    // letters, digits and underscores.
    const char* name;
    const char* document; // nullptr: no document yet
    const char* patch;
    unsigned flags;
    // The status of the first operation that fails, or CJP_OK when the whole patch goes through.
    cjp_status status;
    // Counts the operations before the failing one, and a passing "test" counts as well:
    // SecondFailsFirstKept has three operations and expects 1, TestPasses has two and expects 2.
    size_t applied;
    // Also given for rows that fail, where it shows that the failing operation changed nothing and
    // the earlier ones stayed.
    const char* expected; // nullptr: no document
};

// gtest finds this by argument-dependent look-up, so it must stay in the namespace of PatchCase.
// Without it a failing row would be reported as a dump of the struct's bytes.
void PrintTo(const PatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class PatchTable : public testing::TestWithParam<PatchCase> { };

// Runs once for each row of kPatchCases and checks status, count and resulting document together,
// so a wrong status cannot hide a document that was altered, or the reverse.
TEST_P(PatchTable, AppliesInOrderAndStopsAtFirstFailure)
{
    const PatchCase& c = GetParam();
    // A raw pointer instead of Json, because cjp_apply_patch takes its address and may put another
    // tree there.
    cJSON* document = c.document != nullptr ? cJSON_Parse(c.document) : nullptr;
    const Json patch = parse(c.patch);
    // No row expects 99, so a call that returned without writing the count would fail the check
    // below.
    size_t applied = 99;
    const cjp_status status = cjp_apply_patch(&document, patch.get(), c.flags, &applied);
    EXPECT_EQ(status, c.status) << cjp_status_text(status);
    EXPECT_EQ(applied, c.applied);
    // Compares text, so member order matters: an added member must come last, and a replaced one
    // must keep its place and its name.
    EXPECT_EQ(print(document), c.expected != nullptr ? canonical(c.expected) : "<none>");
    // Frees whichever tree the pointer names now; cJSON_Delete accepts NULL, which
    // NoDocumentStrict relies on. The patch is freed separately afterwards, so the document must
    // hold its own copies of the patch's values.
    cJSON_Delete(document);
}

// Both flags together, as LenientReplaceAdds needs: "/stat/TVSoundSrc" in {} lacks the member and
// its parent too. With CJP_REPLACE_MAY_ADD alone, "/a/b" can be added to {"a":{}} but gives
// CJP_NOT_FOUND in {}.
constexpr unsigned kLenient = CJP_ADD_CREATES_PARENTS | CJP_REPLACE_MAY_ADD;

// clang-format off
const PatchCase kPatchCases[] = {
    {"AddMember", R"({"a":1})", R"([{"op":"add","path":"/b","value":2}])", CJP_STRICT, CJP_OK, 1,
     R"({"a":1,"b":2})"},
    {"AddOverExistingKeepsName", R"({"volume":-30})", R"([{"op":"add","path":"/Volume","value":-20}])",
     CJP_STRICT, CJP_OK, 1, R"({"volume":-20})"},
    {"ReplaceMatchesAnyCase", R"({"cal":{"vpl":-80}})", R"([{"op":"replace","path":"/CAL/Vpl","value":-70}])",
     CJP_STRICT, CJP_OK, 1, R"({"cal":{"vpl":-70}})"},
    {"ReplaceAbsentFails", R"({"a":1})", R"([{"op":"replace","path":"/b","value":2}])", CJP_STRICT,
     CJP_NOT_FOUND, 0, R"({"a":1})"},
    {"SecondFailsFirstKept", R"({"a":1})",
     R"([{"op":"add","path":"/b","value":2},{"op":"replace","path":"/zzz","value":3},{"op":"add","path":"/c","value":4}])",
     CJP_STRICT, CJP_NOT_FOUND, 1, R"({"a":1,"b":2})"},
    {"InsertInArray", R"({"a":[1,2]})", R"([{"op":"add","path":"/a/1","value":9}])", CJP_STRICT, CJP_OK, 1,
     R"({"a":[1,9,2]})"},
    {"AppendWithDash", R"({"a":[1,2]})", R"([{"op":"add","path":"/a/-","value":3}])", CJP_STRICT, CJP_OK, 1,
     R"({"a":[1,2,3]})"},
    {"AppendAtSize", R"({"a":[1,2]})", R"([{"op":"add","path":"/a/2","value":3}])", CJP_STRICT, CJP_OK, 1,
     R"({"a":[1,2,3]})"},
    {"IndexPastEnd", R"({"a":[1,2]})", R"([{"op":"add","path":"/a/3","value":3}])", CJP_STRICT, CJP_BAD_INDEX,
     0, R"({"a":[1,2]})"},
    {"IndexLeadingZero", R"({"a":[1,2]})", R"([{"op":"replace","path":"/a/01","value":3}])", CJP_STRICT,
     CJP_BAD_INDEX, 0, R"({"a":[1,2]})"},
    {"IndexNotNumber", R"({"a":[1,2]})", R"([{"op":"remove","path":"/a/x"}])", CJP_STRICT, CJP_BAD_INDEX, 0,
     R"({"a":[1,2]})"},
    {"IndexHuge", R"({"a":[1]})", R"([{"op":"remove","path":"/a/99999999999999999999"}])", CJP_STRICT,
     CJP_BAD_INDEX, 0, R"({"a":[1]})"},
    {"ReplaceArrayElement", R"({"a":[1,2]})", R"([{"op":"replace","path":"/a/1","value":{"x":1}}])",
     CJP_STRICT, CJP_OK, 1, R"({"a":[1,{"x":1}]})"},
    {"RemoveMemberAndElement", R"({"a":[1,2,3],"b":true})",
     R"([{"op":"remove","path":"/a/1"},{"op":"remove","path":"/B"}])", CJP_STRICT, CJP_OK, 2, R"({"a":[1,3]})"},
    {"RemoveAbsent", R"({"a":1})", R"([{"op":"remove","path":"/b"}])", CJP_STRICT, CJP_NOT_FOUND, 0,
     R"({"a":1})"},
    {"RemoveWholeDocumentRefused", R"({"a":1})", R"([{"op":"remove","path":""}])", CJP_STRICT,
     CJP_BAD_OPERATION, 0, R"({"a":1})"},
    {"MoveMember", R"({"a":{"b":1},"c":{}})", R"([{"op":"move","from":"/a/b","path":"/c/d"}])", CJP_STRICT,
     CJP_OK, 1, R"({"a":{},"c":{"d":1}})"},
    {"MoveWithinArray", R"({"a":[1,2,3]})", R"([{"op":"move","from":"/a/0","path":"/a/2"}])", CJP_STRICT,
     CJP_OK, 1, R"({"a":[2,3,1]})"},
    {"MoveIntoItself", R"({"a":{"b":{}}})", R"([{"op":"move","from":"/a","path":"/A/b/c"}])", CJP_STRICT,
     CJP_MOVE_INTO_ITSELF, 0, R"({"a":{"b":{}}})"},
    {"MoveToBadPlaceKeepsSource", R"({"a":[1,2],"b":3})", R"([{"op":"move","from":"/b","path":"/a/7"}])",
     CJP_STRICT, CJP_BAD_INDEX, 0, R"({"a":[1,2],"b":3})"},
    {"MoveOntoItself", R"({"a":1})", R"([{"op":"move","from":"/a","path":"/A"}])", CJP_STRICT, CJP_OK, 1,
     R"({"a":1})"},
    {"Copy", R"({"a":{"b":1}})", R"([{"op":"copy","from":"/a","path":"/c"}])", CJP_STRICT, CJP_OK, 1,
     R"({"a":{"b":1},"c":{"b":1}})"},
    {"CopyFromAbsent", R"({"a":1})", R"([{"op":"copy","from":"/x","path":"/c"}])", CJP_STRICT, CJP_NOT_FOUND,
     0, R"({"a":1})"},
    {"TestPasses", R"({"a":"x"})", R"([{"op":"test","path":"/A","value":"x"},{"op":"add","path":"/b","value":1}])",
     CJP_STRICT, CJP_OK, 2, R"({"a":"x","b":1})"},
    {"TestFails", R"({"a":"x"})", R"([{"op":"test","path":"/a","value":"y"},{"op":"add","path":"/b","value":1}])",
     CJP_STRICT, CJP_TEST_FAILED, 0, R"({"a":"x"})"},
    {"EscapedTokens", R"({"a/b":1,"m~n":2})",
     R"([{"op":"replace","path":"/a~1b","value":10},{"op":"replace","path":"/m~0n","value":20}])", CJP_STRICT,
     CJP_OK, 2, R"({"a/b":10,"m~n":20})"},
    {"BadEscape", R"({"a":1})", R"([{"op":"add","path":"/a~2","value":1}])", CJP_STRICT, CJP_BAD_POINTER, 0,
     R"({"a":1})"},
    {"PathWithoutSlash", R"({"a":1})", R"([{"op":"add","path":"a","value":1}])", CJP_STRICT, CJP_BAD_POINTER,
     0, R"({"a":1})"},
    {"WholeDocumentAdded", R"({"a":1})", R"([{"op":"add","path":"","value":{"x":1}}])", CJP_STRICT, CJP_OK, 1,
     R"({"x":1})"},
    {"WholeDocumentReplaced", R"({"a":1})", R"([{"op":"replace","path":"","value":[5]}])", CJP_STRICT, CJP_OK,
     1, R"([5])"},
    {"ThroughScalar", R"({"a":1})", R"([{"op":"add","path":"/a/b","value":2}])", CJP_STRICT,
     CJP_NOT_CONTAINER, 0, R"({"a":1})"},
    {"MissingParentStrict", R"({})", R"([{"op":"add","path":"/a/b","value":1}])", CJP_STRICT, CJP_NOT_FOUND, 0,
     R"({})"},
    {"NoDocumentStrict", nullptr, R"([{"op":"add","path":"/a","value":1}])", CJP_STRICT, CJP_NOT_FOUND, 0,
     nullptr},
    {"NotAnArray", R"({"a":1})", R"({"op":"add","path":"/b","value":2})", CJP_STRICT, CJP_BAD_PATCH, 0,
     R"({"a":1})"},
    {"OperationNotObject", R"({"a":1})", R"([3])", CJP_STRICT, CJP_BAD_OPERATION, 0, R"({"a":1})"},
    {"UnknownOp", R"({"a":1})", R"([{"op":"merge","path":"/a","value":2}])", CJP_STRICT, CJP_BAD_OPERATION, 0,
     R"({"a":1})"},
    {"MissingPath", R"({"a":1})", R"([{"op":"add","value":2}])", CJP_STRICT, CJP_BAD_OPERATION, 0,
     R"({"a":1})"},
    {"PathNotString", R"({"a":1})", R"([{"op":"add","path":7,"value":2}])", CJP_STRICT, CJP_BAD_OPERATION, 0,
     R"({"a":1})"},
    {"MissingValue", R"({"a":1})", R"([{"op":"add","path":"/b"}])", CJP_STRICT, CJP_BAD_OPERATION, 0,
     R"({"a":1})"},
    {"NullValueIsAValue", R"({"a":1})", R"([{"op":"add","path":"/b","value":null}])", CJP_STRICT, CJP_OK, 1,
     R"({"a":1,"b":null})"},
    {"MoveWithoutFrom", R"({"a":1})", R"([{"op":"move","path":"/b"}])", CJP_STRICT, CJP_BAD_OPERATION, 0,
     R"({"a":1})"},
    {"LenientAddCreatesBranch", R"({})",
     R"([{"op":"add","path":"/cal/slots/2/channels/lf/caldelay","value":5}])", kLenient, CJP_OK, 1,
     R"({"cal":{"slots":{"2":{"channels":{"lf":{"caldelay":5}}}}}})"},
    {"LenientAddIntoExistingBranch", R"({"cal":{"slots":{"2":{"name":"x"}}}})",
     R"([{"op":"add","path":"/CAL/slots/2/valid","value":true}])", kLenient, CJP_OK, 1,
     R"({"cal":{"slots":{"2":{"name":"x","valid":true}}}})"},
    {"LenientReplaceAdds", R"({})", R"([{"op":"replace","path":"/stat/TVSoundSrc","value":" "}])", kLenient,
     CJP_OK, 1, R"({"stat":{"TVSoundSrc":" "}})"},
    {"LenientLeavesNoTraceOfBadPath", R"({"a":1})", R"([{"op":"add","path":"/cal/slots/~2/x","value":5}])",
     kLenient, CJP_BAD_POINTER, 0, R"({"a":1})"},
    {"LenientStillStopsAtScalar", R"({"a":1})", R"([{"op":"add","path":"/a/b","value":2}])", kLenient,
     CJP_NOT_CONTAINER, 0, R"({"a":1})"},
    {"LenientFollowsArrays", R"({"a":[{}]})",
     R"([{"op":"add","path":"/a/0/x","value":1},{"op":"add","path":"/a/3/x","value":1}])", kLenient,
     CJP_BAD_INDEX, 1, R"({"a":[{"x":1}]})"},
    {"LenientMakesDocument", nullptr, R"([{"op":"add","path":"/powerIsOn","value":true}])", kLenient, CJP_OK,
     1, R"({"powerIsOn":true})"},
    {"ReplaceMayAddOnly", R"({"a":{}})", R"([{"op":"replace","path":"/a/b","value":1}])",
     CJP_REPLACE_MAY_ADD, CJP_OK, 1, R"({"a":{"b":1}})"},
    {"ReplaceMayAddWithoutParents", R"({})", R"([{"op":"replace","path":"/a/b","value":1}])",
     CJP_REPLACE_MAY_ADD, CJP_NOT_FOUND, 0, R"({})"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, PatchTable, testing::ValuesIn(kPatchCases),
    [](const testing::TestParamInfo<PatchCase>& param) { return param.param.name; });

// A pointer and the compact text of the value it should find. A member holding JSON null is
// expected as "null", while nullptr means that the look-up itself returns nothing.
struct PointerCase {
    const char* pointer;
    const char* expected; // nullptr: nothing found
};

TEST(Pointer, FindsValuesRegardlessOfCase)
{
    // "Dup" stands before "dup" so that "/dup" must give 1: an exact match gets no preference over
    // an earlier one in another case. The nested empty names serve "//", which is two empty
    // tokens: the first leads to {"":3}, the second to 3.
    const Json document = parse(R"({"volume":-30,"Dup":1,"dup":2,"cal":{"vpl":-80},"list":[10,20],)"
                                R"("":{"":3},"a/b":4,"m~n":5,"flag":false,"none":null})");
    const PointerCase cases[] = {
        {"/volume", "-30"},
        {"/VOLUME", "-30"},
        {"/cal/VPL", "-80"},
        {"/dup", "1"}, // the first match in document order
        {"/list/0", "10"},
        {"/list/1", "20"},
        {"/list/2", nullptr},
        {"/list/-", nullptr},
        {"/list/01", nullptr},
        {"/list/x", nullptr},
        {"/volume/x", nullptr},
        {"//", "3"},
        {"/a~1b", "4"},
        {"/m~0n", "5"},
        {"/m~2n", nullptr},
        {"/flag", "false"},
        {"/none", "null"},
        {"/nope", nullptr},
        {"volume", nullptr},
    };
    for (const auto& c : cases) {
        // The result points into document and must not be deleted here.
        const cJSON* found = cjp_get(document.get(), c.pointer);
        EXPECT_EQ(print(found), c.expected != nullptr ? c.expected : "<none>") << c.pointer;
    }
    // Compares addresses, not text: the empty pointer must return the root node itself, not an
    // equal copy.
    EXPECT_EQ(cjp_get(document.get(), ""), document.get());
    EXPECT_EQ(cjp_get(nullptr, "/volume"), nullptr);
    EXPECT_EQ(cjp_get(document.get(), nullptr), nullptr);
}

TEST(Patch, SingleOperationReplacesDocumentPointer)
{
    cJSON* document = cJSON_Parse(R"({"a":1})");
    const Json operation = parse(R"({"op":"replace","path":"","value":{"b":2}})");
    // ASSERT, because the checks that follow presume that the document was replaced.
    ASSERT_EQ(cjp_apply_operation(&document, operation.get(), CJP_STRICT), CJP_OK);
    EXPECT_EQ(print(document), R"({"b":2})");
    // A null address is refused as a bad operation. That differs from the address of a null
    // document, which is accepted and in NoDocumentStrict leads to CJP_NOT_FOUND.
    EXPECT_EQ(cjp_apply_operation(nullptr, operation.get(), CJP_STRICT), CJP_BAD_OPERATION);
    EXPECT_EQ(cjp_apply_operation(&document, nullptr, CJP_STRICT), CJP_BAD_OPERATION);
    cJSON_Delete(document);
}

// A cJSON node carries its own member name, so a moved node could bring its old one along. Here
// "a" goes into the array, giving {"list":[{"x":1}]}, and comes out again as "b"; it must not
// reappear as "a" or without a name.
TEST(Patch, MovedMemberGetsItsNewName)
{
    cJSON* document = cJSON_Parse(R"({"a":{"x":1},"list":[]})");
    const Json patch = parse(R"([{"op":"move","from":"/a","path":"/list/0"},)"
                             R"({"op":"move","from":"/list/0","path":"/b"}])");
    // Passes no counter, which covers the optional last argument.
    ASSERT_EQ(cjp_apply_patch(&document, patch.get(), CJP_STRICT, nullptr), CJP_OK);
    EXPECT_EQ(print(document), R"({"list":[],"b":{"x":1}})");
    cJSON_Delete(document);
}

TEST(Patch, EveryStatusHasText)
{
    // Relies on the enum running without gaps from CJP_OK to CJP_NO_MEMORY. A status added after
    // CJP_NO_MEMORY would not be reached until this bound is changed.
    for (int s = CJP_OK; s <= CJP_NO_MEMORY; ++s) {
        EXPECT_STRNE(cjp_status_text(static_cast<cjp_status>(s)), "unknown status") << s;
    }
}

} // namespace

// Equality must agree with cJSON_Compare on ordinary values, including
// repeated member names, while taking time in proportion to the values:
// cJSON_Compare walks each object level twice, so its time doubles with
// every level of nesting, and a peer's deeply nested document stalled it.
TEST(Equal, AgreesWithCJsonCompare)
{
    // Each row's verdict holds for both functions. {"x":1,"x":2} differs even from itself, since
    // its second x, 2, is compared with the first x, 1. In the {"x":1,"x":3} row, each x on the
    // left finds a 1 on the right; only looking from right to left meets 3 against 1.
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {R"({"a":1,"b":[1,2,{"c":null}]})", R"({"b":[1,2,{"c":null}],"a":1})", true},
        {R"({"a":1})", R"({"A":1})", false},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {R"([1,2])", R"([1,2,3])", false},
        // Repeated names are compared against the first of their name.
        {R"({"x":1,"x":1})", R"({"x":1,"x":1})", true},
        {R"({"x":1,"x":2})", R"({"x":1,"x":2})", false},
        {R"({"x":1,"x":1})", R"({"x":1,"x":3})", false},
        {"0.1", "0.1", true},
        {"1", "\"1\"", false},
        {"true", "false", false},
    };
    for (const auto& c : cases) {
        // Both sides are parsed separately, so they never share nodes and equality has to come
        // from the contents.
        const Json a = parse(c.a);
        const Json b = parse(c.b);
        EXPECT_EQ(cjp_equal(a.get(), b.get()) != 0, c.equal) << c.a << " vs " << c.b;
        // Holds the table itself to the library's behaviour. The last argument asks for
        // case-sensitive names; with false, {"a":1} and {"A":1} would count as equal.
        EXPECT_EQ(cJSON_Compare(a.get(), b.get(), true) != 0, c.equal) << c.a << " vs " << c.b;
    }
    // Two absent values are unequal. The controller-state client builds on this: a watched path
    // missing from both the old and the new document is still reported on each update.
    EXPECT_EQ(cjp_equal(nullptr, nullptr), 0);
}

// Measures no time: a comparison that doubled its work at each level would simply never finish.
// The two trees are equal, so no early mismatch can cut the walk short.
TEST(Equal, DeepNestingTakesLinearTime)
{
    std::string deep;
    for (int i = 0; i < 200; ++i) {
        // Each round opens an object and leaves its "c" waiting for a value. Two rounds, the final
        // 1 and two braces would give {"a":{"b":1},"c":{"a":{"b":1},"c":1}}.
        deep += R"({"a":{"b":1},"c":)";
    }
    deep += "1";
    // The number of braces must match the rounds of the loop, or the text does not parse. A much
    // larger depth would run into cJSON's own nesting limit, 1000 by default.
    deep.append(200, '}');
    const Json a = parse(deep);
    const Json b = parse(deep);
    // Two hundred levels: cJSON_Compare would make about 2^200 comparisons.
    EXPECT_NE(cjp_equal(a.get(), b.get()), 0);
}
