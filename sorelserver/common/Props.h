// The server's property store: one JSON document whose values are named by
// paths of member names separated by "/" ("deviceInfo/uuid"). Empty
// segments count: "a//b", "/a" and "a/" each name a member called "".
// Arrays cannot be indexed.
//
// Typed reads and writes are free functions over a store; a child view
// (getChild) addresses a value inside the same document, relative paths
// and all, and keeps the store it came from alive.
#pragma once

#include <concepts>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace properties {

class Props {
public:
    virtual ~Props() = default;

    // Erases the member of this name (one name, not a path) from the
    // store's object; false when there was none. Throws the JSON library's
    // type error when the store's value is no object.
    virtual bool remove(std::string name) = 0;

    // Applies "path=json;path=json;..." in order: adds missing members,
    // replaces values that differ, and erases a member given an empty value.
    // Items without "=" are skipped. True when anything changed. A value
    // that is not one JSON text throws the library's parse error, and the
    // items before it stay applied.
    virtual bool updateFrom(std::string assignments) = 0;

    // Writes the value, indented by two spaces, and a newline.
    virtual void print(std::ostream& out) = 0;
    virtual void print(std::string path, std::ostream& out) = 0;

    // Reloads the property file of a file-backed store; nothing otherwise.
    virtual void reload() = 0;

    // A view of the value at path. A path that does not resolve throws
    // std::runtime_error "Could not find '<path>'", or gives an empty
    // pointer when allowMissing is set.
    virtual std::shared_ptr<Props> getChild(std::string path, bool allowMissing) = 0;
};

// A writable store held in memory, parsed strictly from text.
std::shared_ptr<Props> fromString(const std::string& json);

// The value types the typed functions take.
template<typename T>
concept PropertyType = std::same_as<T, bool> || std::same_as<T, unsigned short> || std::same_as<T,
    int> || std::same_as<T, float> || std::same_as<T, std::string> || std::same_as<T,
    nlohmann::json> || std::same_as<T, std::vector<nlohmann::json>> || std::same_as<T,
    std::vector<std::string>> || std::same_as<T, std::vector<float>> || std::same_as<T, std::vector<int>>;

// The value at path as T, or the fallback when it is missing or does not
// convert. Reading walks the path like a write would, so the missing
// members before the last one are left behind as null.
template<PropertyType T> T get(Props& store, const std::string& path, const T& fallback);

// The same, but a missing or unconvertible value throws std::runtime_error
// "Setting '<path>' not found in <file name>".
template<PropertyType T> T get(Props& store, const std::string& path);

// Stores the value at path, creating missing objects on the way. Storing an
// equal value changes nothing; a different value on a read-only store
// throws std::runtime_error "Setting '<path>' prohibited".
template<PropertyType T> void set(Props& store, const std::string& path, const T& value);

// True when the path resolves, whatever its value.
bool has(Props& store, const std::string& path);

#define PROPERTIES_DECLARE(T)                                                                                \
    extern template T get<T>(Props&, const std::string&, const T&);                                          \
    extern template T get<T>(Props&, const std::string&);                                                    \
    extern template void set<T>(Props&, const std::string&, const T&);
PROPERTIES_DECLARE(bool)
PROPERTIES_DECLARE(unsigned short)
PROPERTIES_DECLARE(int)
PROPERTIES_DECLARE(float)
PROPERTIES_DECLARE(std::string)
PROPERTIES_DECLARE(nlohmann::json)
PROPERTIES_DECLARE(std::vector<nlohmann::json>)
PROPERTIES_DECLARE(std::vector<std::string>)
PROPERTIES_DECLARE(std::vector<float>)
PROPERTIES_DECLARE(std::vector<int>)
#undef PROPERTIES_DECLARE

} // namespace properties
