/*
 * Runs the dictionary through replacement, growth, key collisions, failed allocations, clearing,
 * iteration and a long random run. Most tests go through StringDict, which owns copies of its keys
 * and values and by default takes its memory from a counting allocator. That lets a test compare
 * the number of live allocations before and after, or make a chosen allocation fail. Some checks
 * read the table directly, so they depend on its layout: one array of twice tablesize slots, where
 * a key sits in one half or the other.
 */
#include "counting_allocator.h"
#include "zcore/zc_dict.h"
#include "zcore/zc_guid.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <unordered_map>

namespace {

// The two destroy functions make the dictionary own both halves of a pair: a key and value handed
// to a successful insert must be separate heap strings from the dictionary's allocator, and the
// test must not free them.
const ZC__DictConfig kOwnedStrings {
    ZC__dict_str_hash, ZC__dict_str_equal, ZC__dict_str_destroy, ZC__dict_str_destroy};

// A dictionary of owned string copies, as the info dictionary and the
// discovery messages keep them.
class StringDict {
public:
    explicit StringDict(ZC__Allocator* allocator = zctest::countingAllocator())
    {
        ZC__dict_init(&dict, allocator, &kOwnedStrings);
    }
    ~StringDict() { ZC__dict_destroy(&dict); }

    // Copies both strings first, because the dictionary stores the pointers it is given. Success
    // passes the copies to the dictionary; on any other status they still belong to the caller and
    // are freed here, or the live-allocation counts would drift.
    ZC__Status insert(const std::string& key, const std::string& value)
    {
        char* k = ZC__allocator_strdup(dict.allocator, key.c_str());
        char* v = ZC__allocator_strdup(dict.allocator, value.c_str());
        ZC__Status status = ZC__dict_insert(&dict, k, v);
        if (status != ZC__STATUS_SUCCESS) {
            ZC__free(dict.allocator, k);
            ZC__free(dict.allocator, v);
        }
        return status;
    }
    const char* lookup(const std::string& key) const
    {
        return static_cast<const char*>(ZC__dict_lookup(&dict, key.c_str()));
    }
    // Builds a sorted copy by walking the iterator, where a null position starts the walk and a
    // null result ends it. emplace reports false for a key already present, so an entry visited
    // twice fails the test instead of being merged silently.
    std::map<std::string, std::string> contents() const
    {
        std::map<std::string, std::string> out;
        void* key;
        void* value;
        for (void* it = ZC__dict_iterate(&dict, nullptr, &key, &value); it;
             it = ZC__dict_iterate(&dict, it, &key, &value)) {
            EXPECT_TRUE(out.emplace(static_cast<char*>(key), static_cast<char*>(value)).second);
        }
        return out;
    }

    ZC__Dict dict {};
};

TEST(Dict, ReplacingAKeyDestroysTheOldPairAndKeepsTheCount)
{
    // The count is taken before the inner block and compared after it, once the destructor of d
    // has run, so a leaked old pair, removed pair or table would show as a difference.
    auto live = zctest::counts().live;
    {
        StringDict d;
        EXPECT_EQ(d.insert("model", "one"), ZC__STATUS_SUCCESS);
        EXPECT_EQ(d.insert("model", "two"), ZC__STATUS_SUCCESS);
        EXPECT_EQ(ZC__dict_count(&d.dict), 1u);
        EXPECT_STREQ(d.lookup("model"), "two");
        EXPECT_FALSE(ZC__dict_remove(&d.dict, "absent"));
        EXPECT_TRUE(ZC__dict_remove(&d.dict, "model"));
        EXPECT_EQ(d.lookup("model"), nullptr);
        EXPECT_EQ(ZC__dict_count(&d.dict), 0u);
    }
    EXPECT_EQ(zctest::counts().live, live);
}

TEST(Dict, KeysMovedToTheirSecondSlotAreStillFoundAndReplaced)
{
    StringDict d;
    // Enough keys that some are evicted to their slot 2 and the table grows.
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(d.insert("key" + std::to_string(i), std::to_string(i)), ZC__STATUS_SUCCESS);
    }
    EXPECT_GT(d.dict.tablesize, 8u);
    // Slots from tablesize up to twice tablesize form the second half, where a key lands when it
    // is moved to its other slot. The assertion below guards the test itself: with that half
    // empty, the replacing loop would check nothing.
    int in_second_half = 0;
    for (size_t i = d.dict.tablesize; i < 2 * d.dict.tablesize; i++) {
        in_second_half += d.dict.table[i].key != nullptr;
    }
    ASSERT_GT(in_second_half, 0);
    for (size_t i = d.dict.tablesize; i < 2 * d.dict.tablesize; i++) {
        if (d.dict.table[i].key) {
            // The key is copied to a std::string before the insert, since replacing the pair
            // destroys the stored key that the slot points to.
            std::string key = static_cast<char*>(d.dict.table[i].key);
            ASSERT_EQ(d.insert(key, "new"), ZC__STATUS_SUCCESS);
            EXPECT_STREQ(d.lookup(key), "new");
        }
    }
    EXPECT_EQ(ZC__dict_count(&d.dict), 40u);
    EXPECT_EQ(d.contents().size(), 40u);
}

TEST(Dict, SeventeenKeysGrowTheTable)
{
    StringDict d;
    // Seventeen is one more than the 2 * 8 = 16 slots of the first table, so the last key cannot
    // fit without growth, however well the hashes spread.
    for (int i = 0; i < 17; i++) {
        ASSERT_EQ(d.insert(std::string(1, static_cast<char>('a' + i)), "v"), ZC__STATUS_SUCCESS);
    }
    EXPECT_GT(d.dict.tablesize, 8u);
    for (int i = 0; i < 17; i++) {
        EXPECT_STREQ(d.lookup(std::string(1, static_cast<char>('a' + i))), "v");
    }
}

// Keys equal in both full 32-bit hashes share both slots at every table
// size: the third can never be placed. A datagram can carry such keys.
TEST(Dict, KeysCollidingInBothHashesFailWithinBoundedMemory)
{
    const char* keys[] = {"PPPPPPPPPPPPPPPPPPPPPPPP", "OPRPPPOPPPNPRPPPQPPPNPQP", "POPRPPPOPPPNPRPPPQPPPNPQ"};
    // Algorithms 1 and 2 pick the two candidate slots. Checking both hashes first proves that the
    // three keys really collide, so a later change of hash function fails here and not in a
    // puzzling way below.
    for (int alg : {1, 2}) {
        EXPECT_EQ(ZC__dict_str_hash(keys[0], alg), ZC__dict_str_hash(keys[1], alg));
        EXPECT_EQ(ZC__dict_str_hash(keys[0], alg), ZC__dict_str_hash(keys[2], alg));
    }
    auto live = zctest::counts().live;
    StringDict d;
    EXPECT_EQ(d.insert("other", "x"), ZC__STATUS_SUCCESS);
    EXPECT_EQ(d.insert(keys[0], "0"), ZC__STATUS_SUCCESS);
    EXPECT_EQ(d.insert(keys[1], "1"), ZC__STATUS_SUCCESS);
    EXPECT_EQ(d.insert(keys[2], "2"), ZC__STATUS_INVALID_ARGUMENT);
    // Nothing was lost and the table stayed small.
    EXPECT_EQ(
        d.contents(), (std::map<std::string, std::string> {{"other", "x"}, {keys[0], "0"}, {keys[1], "1"}}));
    EXPECT_EQ(ZC__dict_count(&d.dict), 3u);
    // Three entries were held and a fourth was tried, hence the factor 4. Without such a limit, an
    // insert that can never succeed would keep enlarging the table.
    EXPECT_LE(d.dict.tablesize, ZC__DICT_MAX_TABLESIZE_PER_ENTRY * 4u);
    // Memory now held: the table and three pairs of strings.
    EXPECT_LE(zctest::counts().live - live, 7);
}

TEST(Dict, FailedGrowthAllocationLosesNothing)
{
    StringDict d;
    ZC__Allocator* a = d.dict.allocator;
    // Counts the inserts that needed memory, so the test can show at the end that the failure path
    // was really taken.
    int failures = 0;
    for (int i = 0; i < 200; i++) {
        char* key = ZC__allocator_strdup(a, ("k" + std::to_string(i)).c_str());
        char* value = ZC__allocator_strdup(a, "v");
        // Any allocation the insert makes (the first table or a growth) fails.
        zctest::failAllocation(1);
        ZC__Status status = ZC__dict_insert(&d.dict, key, value);
        // An insert that allocates nothing leaves the failure armed; without disarming, it would
        // hit the key copy of the next round.
        zctest::disarmFailure();
        if (status == ZC__STATUS_SUCCESS) {
            continue;
        }
        EXPECT_EQ(status, ZC__STATUS_OUT_OF_MEMORY);
        failures++;
        // The dictionary is as it was; the caller still owns the pair.
        EXPECT_EQ(d.lookup(key), nullptr);
        EXPECT_EQ(d.contents().size(), ZC__dict_count(&d.dict));
        // The same two pointers are handed in again, which works because the failed insert neither
        // stored nor freed them. From here on the dictionary owns them.
        ASSERT_EQ(ZC__dict_insert(&d.dict, key, value), ZC__STATUS_SUCCESS);
    }
    EXPECT_GE(failures, 3);
    auto contents = d.contents();
    ASSERT_EQ(contents.size(), 200u);
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(contents.count("k" + std::to_string(i)), 1u);
    }
}

TEST(Dict, ClearKeepsTheSizeAndDestroyStartsOver)
{
    StringDict d;
    for (int i = 0; i < 20; i++) {
        d.insert(std::to_string(i), "v");
    }
    size_t tablesize = d.dict.tablesize;
    ZC__dict_clear(&d.dict);
    EXPECT_EQ(d.dict.tablesize, tablesize);
    EXPECT_EQ(ZC__dict_count(&d.dict), 0u);
    // Also covers null for both output pointers, which a caller may pass when it needs neither key
    // nor value.
    EXPECT_EQ(ZC__dict_iterate(&d.dict, nullptr, nullptr, nullptr), nullptr);
    // Destroy drops the table but leaves the dictionary usable: the next insert allocates a first
    // table of size 8 again, and the destructor of d destroys it a second time.
    ZC__dict_destroy(&d.dict);
    d.insert("a", "b");
    EXPECT_EQ(d.dict.tablesize, 8u);
}

TEST(Dict, DirectCaseInsensitiveAndGuidKeys)
{
    ZC__Dict direct;
    // With no config, keys are compared as pointers. The integers a and b both hold 0, yet their
    // addresses are distinct keys, so looking up &b gives 2.
    ZC__dict_init(&direct, nullptr, nullptr);
    int a = 0, b = 0;
    EXPECT_EQ(ZC__dict_insert(&direct, &a, ZC__INT_TO_POINTER(1)), ZC__STATUS_SUCCESS);
    EXPECT_EQ(ZC__dict_insert(&direct, &b, ZC__INT_TO_POINTER(2)), ZC__STATUS_SUCCESS);
    EXPECT_EQ(ZC__dict_lookup(&direct, &b), ZC__INT_TO_POINTER(2));
    EXPECT_FALSE(ZC__dict_lookup_full(&direct, nullptr, nullptr));
    ZC__dict_destroy(&direct);

    // Null destroy functions leave ownership with the caller, as needed here: the key is a stack
    // array and the value is an integer stored in a pointer.
    static const ZC__DictConfig caseless {ZC__dict_strcase_hash, ZC__dict_strcase_equal, nullptr, nullptr};
    ZC__Dict names;
    ZC__dict_init(&names, nullptr, &caseless);
    char key[] = "Tcp_Port";
    EXPECT_EQ(ZC__dict_insert(&names, key, ZC__INT_TO_POINTER(9100)), ZC__STATUS_SUCCESS);
    EXPECT_EQ(ZC__dict_lookup(&names, "TCP_PORT"), ZC__INT_TO_POINTER(9100));
    ZC__dict_destroy(&names);

    static const ZC__DictConfig guids {ZC__dict_guid_hash, ZC__dict_guid_equal, nullptr, nullptr};
    ZC__Dict byGuid;
    ZC__dict_init(&byGuid, nullptr, &guids);
    ZC__Guid g1, g2;
    ASSERT_EQ(ZC__guid_init_string(&g1, "5e2042ad-9bc5-4508-be92-ff68f19bdc93"), ZC__STATUS_SUCCESS);
    ASSERT_EQ(ZC__guid_init_string(&g2, "5E2042AD9BC54508BE92FF68F19BDC93"), ZC__STATUS_SUCCESS);
    EXPECT_EQ(ZC__dict_insert(&byGuid, &g1, ZC__INT_TO_POINTER(7)), ZC__STATUS_SUCCESS);
    // g2 is another object, parsed from upper-case text without dashes, so finding the entry shows
    // that the id's contents are hashed and compared, not its address or spelling.
    EXPECT_EQ(ZC__dict_lookup(&byGuid, &g2), ZC__INT_TO_POINTER(7));
    ZC__dict_destroy(&byGuid);
}

TEST(Dict, HashesAreDjb2AndSdbm)
{
    // For empty input each hash returns its starting value: 5381 for algorithm 1 and 0 for
    // algorithm 2.
    EXPECT_EQ(ZC__dict_mem_hash("", 0, 1), 5381u);
    EXPECT_EQ(ZC__dict_mem_hash("", 0, 2), 0u);
    EXPECT_EQ(ZC__dict_str_hash("a", 1), 5381u * 33 + 'a');
    // Each step multiplies by 65599 and adds the byte: 'a' gives 97, then 97 * 65599 + 98 =
    // 6363201.
    EXPECT_EQ(ZC__dict_str_hash("ab", 2), 'a' * 65599u + 'b');
    EXPECT_EQ(ZC__dict_strcase_hash("AB", 2), ZC__dict_str_hash("ab", 2));
    // Bytes above 0x7F hash as unsigned values.
    EXPECT_EQ(ZC__dict_str_hash("\xff", 1), 5381u * 33 + 255);
}

TEST(Dict, IterationVisitsEveryEntryOnceAndForeachStops)
{
    StringDict d;
    for (int i = 0; i < 50; i++) {
        d.insert("k" + std::to_string(i), std::to_string(i));
    }
    EXPECT_EQ(d.contents().size(), 50u);
    int visited = 0;
    // A true result from the callback ends the walk. It returns true when the counter reaches 10,
    // so 40 of the 50 entries are not visited.
    ZC__dict_foreach(
        &d.dict, [](void*, void*, void* n) { return ++*static_cast<int*>(n) == 10; }, &visited);
    EXPECT_EQ(visited, 10);
}

// A million random operations against a reference map: the dictionary must
// agree on every lookup, every removal and its full contents.
TEST(Dict, RandomisedModel)
{
    // The fixed seed repeats the same sequence on each run with the same standard library, so the
    // index printed by a failure leads back to the same operation.
    std::mt19937 rng(20240613);
    std::vector<std::string> keys;
    std::uniform_int_distribution<int> len(1, 12), ch(0, 61);
    const char* alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; i < 4000; i++) {
        std::string k;
        for (int n = len(rng); n > 0; n--) {
            k += alphabet[ch(rng)];
        }
        // Short random keys may come up twice in the list. That does no harm, since the dictionary
        // and the model both go by the key's text.
        keys.push_back(k);
    }
    // Grow to a few thousand keys, then churn around a working set.
    StringDict d(nullptr);
    std::unordered_map<std::string, std::string> model;
    std::uniform_int_distribution<size_t> pick(0, keys.size() - 1);
    // Of ten equally likely values, 0 to 3 insert, 4 to 6 look up and 7 to 9 remove. Inserts of a
    // present key replace its value, and removals often meet an absent one.
    std::uniform_int_distribution<int> op(0, 9);
    for (int i = 0; i < 1000000; i++) {
        const std::string& key = keys[pick(rng)];
        int o = op(rng);
        if (o < 4) {
            std::string value = std::to_string(i);
            ASSERT_EQ(d.insert(key, value), ZC__STATUS_SUCCESS) << i;
            model[key] = value;
        } else if (o < 7) {
            const char* got = d.lookup(key);
            auto it = model.find(key);
            if (it == model.end()) {
                ASSERT_EQ(got, nullptr) << i;
            } else {
                ASSERT_NE(got, nullptr) << i;
                ASSERT_EQ(it->second, got) << i;
            }
        } else {
            ASSERT_EQ(ZC__dict_remove(&d.dict, key.c_str()), model.erase(key) == 1) << i;
        }
        ASSERT_EQ(ZC__dict_count(&d.dict), model.size()) << i;
        // Comparing the full contents is slow, so it happens at i = 0, 100000 and so on up to
        // 900000, while the count is compared after each operation.
        if (i % 100000 == 0) {
            ASSERT_EQ(d.contents(), (std::map<std::string, std::string>(model.begin(), model.end())));
        }
    }
    ASSERT_EQ(d.contents(), (std::map<std::string, std::string>(model.begin(), model.end())));
}

} // namespace
