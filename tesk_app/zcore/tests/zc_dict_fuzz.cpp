// Feeds the dictionary string keys from the input, as discovery feeds it
// the keys of received datagrams, and checks it against a reference map.
// Input: a sequence of records, each an operation byte (insert, remove or
// look up, by value modulo 3), a key length byte and that many key bytes.
#include "zcore/zc_dict.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ZC__DictConfig config {
        ZC__dict_str_hash, ZC__dict_str_equal, ZC__dict_str_destroy, ZC__dict_str_destroy};
    ZC__Dict dict;
    ZC__dict_init(&dict, nullptr, &config);
    std::map<std::string, std::string> model;
    size_t pos = 0;
    int serial = 0;
    size_t peak = 0;
    while (pos + 2 <= size) {
        int op = data[pos] % 3;
        size_t length = data[pos + 1];
        pos += 2;
        if (pos + length > size) {
            break;
        }
        // Keys are NUL-terminated text: an embedded zero ends the key.
        std::string key(reinterpret_cast<const char*>(data + pos), length);
        key.resize(std::strlen(key.c_str()));
        pos += length;
        if (key.empty()) {
            continue;
        }
        if (op == 0) {
            std::string value = std::to_string(serial++);
            char* k = ZC__allocator_strdup(nullptr, key.c_str());
            char* v = ZC__allocator_strdup(nullptr, value.c_str());
            if (ZC__dict_insert(&dict, k, v) == ZC__STATUS_SUCCESS) {
                model[key] = value;
            } else {
                ZC__free(nullptr, k);
                ZC__free(nullptr, v);
            }
        } else if (op == 1) {
            if (ZC__dict_remove(&dict, key.c_str()) != (model.erase(key) == 1)) {
                std::abort();
            }
        } else {
            auto* got = static_cast<const char*>(ZC__dict_lookup(&dict, key.c_str()));
            auto it = model.find(key);
            if ((got == nullptr) != (it == model.end()) || (got && it->second != got)) {
                std::abort();
            }
        }
        // Growth stays bounded by the most entries there were (the table
        // never shrinks).
        peak = std::max(peak, model.size());
        if (ZC__dict_count(&dict) != model.size()
            || dict.tablesize > ZC__DICT_MAX_TABLESIZE_PER_ENTRY * (peak + 1)) {
            std::abort();
        }
    }
    size_t visited = 0;
    void* key;
    void* value;
    for (void* it = ZC__dict_iterate(&dict, nullptr, &key, &value); it;
         it = ZC__dict_iterate(&dict, it, &key, &value)) {
        auto found = model.find(static_cast<char*>(key));
        if (found == model.end() || found->second != static_cast<char*>(value)) {
            std::abort();
        }
        visited++;
    }
    if (visited != model.size()) {
        std::abort();
    }
    ZC__dict_destroy(&dict);
    return 0;
}
