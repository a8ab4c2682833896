/*
 * Reads and changes one JSON document by slash-separated paths, through a root store or through
 * views into it. A typed call takes the mutex that the root and its views share, walks from the
 * store's node to the target, and converts or assigns there. A change then climbs the parent links
 * to the root, where it is counted if the root has a file. Typed reads and writes share a walk
 * that can add members on the way, whereas getChild, print and updateFrom need the members before
 * the last to exist.
 */
#include "common/Log.h"
#include "common/PropertiesImpl.h"

#include <ostream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace properties {

using nlohmann::json;

namespace {

// Every "/" separates two segments, so empty segments are kept: "" is one
// empty segment and "a/" is "a" and "".
std::vector<std::string> splitPath(std::string_view path)
{
    std::vector<std::string> segments;
    for (;;) {
        const auto slash = path.find('/');
        // When no slash is left the position is npos, and substr then takes the whole remainder as
        // the last segment.
        segments.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            return segments;
        }
        path.remove_prefix(slash + 1);
    }
}

// The member of an object, or null when value is no object or lacks it.
json* member(json& value, const std::string& name)
{
    if (!value.is_object()) {
        return nullptr;
    }
    const auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

// On an empty object, "a/b" first adds a as null. Without create the lookup of b then throws and
// {"a": null} remains; with create the null turns into {"b": null} and the new member is returned
// for the caller to fill.
json& walk(json& start, std::string_view path, bool create)
{
    json* current = &start;
    for (;;) {
        const auto slash = path.find('/');
        if (slash == std::string_view::npos) {
            const std::string last(path);
            if (json* found = member(*current, last)) {
                return *found;
            }
            if (!create) {
                throw std::runtime_error("element not found");
            }
            // A null value becomes an object; any other kind throws the
            // library's type error.
            return (*current)[last];
        }
        // Intermediate members are added whatever the creation flag, so a
        // failed read leaves them behind as null.
        current = &(*current)[std::string(path.substr(0, slash))];
        path.remove_prefix(slash + 1);
    }
}

// Indented by two spaces. Member names come in unchecked through paths and
// assignments, so bytes that are no UTF-8 are written as U+FFFD instead of
// breaking off the output half-way with an exception.
void writeIndented(std::ostream& out, const json& value)
{
    out << value.dump(2, ' ', false, json::error_handler_t::replace) << std::endl;
}

// The cast throws std::bad_cast for any other implementation of Props, so the typed functions work
// on this one alone.
PropertiesImpl& impl(Props& store)
{
    return dynamic_cast<PropertiesImpl&>(store);
}

} // namespace

// node starts at the object's own document; getChild redirects it for a view.
PropertiesImpl::PropertiesImpl()
    : mutex(std::make_shared<std::recursive_mutex>())
    , node(&document)
{
}

json& PropertiesImpl::findNode(const std::string& path)
{
    return walk(*node, path, false);
}

json& PropertiesImpl::findOrCreateNode(const std::string& path)
{
    // A read-only store does not get a missing last member added, so set fails there with "element
    // not found" before it reaches its own read-only test.
    return walk(*node, path, !readOnly);
}

void PropertiesImpl::markChanged()
{
    // Views can be taken from views, so the climb goes on until a store without a parent is
    // reached.
    PropertiesImpl* root = this;
    while (root->parent) {
        root = root->parent.get();
    }
    if (!root->fileName.empty()) {
        ++root->changeCount;
    }
}

bool PropertiesImpl::remove(std::string name)
{
    std::lock_guard lock(*mutex);
    // erase throws the library's type error when node is no object.
    if (node->erase(name) == 0) {
        return false;
    }
    markChanged();
    return true;
}

bool PropertiesImpl::updateFrom(std::string assignments)
{
    std::lock_guard lock(*mutex);
    bool changed = false;
    std::string_view rest(assignments);
    for (;;) {
        // The text is cut at every ";" before any JSON is parsed, so a value cannot hold one, not
        // even inside quotes. A further "=" does no harm, as only the first in an item separates
        // path from value.
        const auto end = rest.find(';');
        const std::string_view item = rest.substr(0, end);
        const auto equals = item.find('=');
        if (equals != std::string_view::npos) {
            const std::vector<std::string> segments = splitPath(item.substr(0, equals));
            const std::string valueText(item.substr(equals + 1));

            json* holder = node;
            for (size_t i = 0; i + 1 < segments.size(); ++i) {
                json* next = member(*holder, segments[i]);
                // Unlike set, an assignment does not create the objects on the way to its last
                // member.
                if (next == nullptr) {
                    throw json::invalid_iterator::create(214, "cannot get value", holder);
                }
                holder = next;
            }
            const std::string& name = segments.back();

            if (json* current = member(*holder, name)) {
                // A text equal to the member's string value leaves it alone.
                if (*current != json(valueText)) {
                    if (valueText.empty()) {
                        holder->erase(name);
                        SOREL_LOG_INFO("Removing %s", name.c_str());
                    } else {
                        *current = json::parse(valueText);
                        SOREL_LOG_INFO("Setting %s to %s", name.c_str(), valueText.c_str());
                    }
                    changed = true;
                }
            } else {
                // Indexing turns a null holder into an object, so assignments also work on a store
                // that is still null.
                json& added = (*holder)[name];
                added = json::parse(valueText);
                SOREL_LOG_INFO("Adding %s = %s", name.c_str(), valueText.c_str());
                changed = true;
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    // One call counts as one change, however many items it applied.
    if (changed) {
        markChanged();
    }
    return changed;
}

void PropertiesImpl::print(std::ostream& out)
{
    // The copy is made under the lock and written after its release, so a slow stream does not
    // hold up other threads.
    json copy;
    {
        std::lock_guard lock(*mutex);
        copy = *node;
    }
    writeIndented(out, copy);
}

void PropertiesImpl::print(std::string path, std::ostream& out)
{
    std::lock_guard lock(*mutex);
    json* current = node;
    // An empty path is one empty segment: it asks for a member named "", not for the whole value.
    for (const std::string& segment : splitPath(path)) {
        current = member(*current, segment);
        if (current == nullptr) {
            throw std::runtime_error("Could not find property '" + segment + "'");
        }
    }
    writeIndented(out, *current);
}

void PropertiesImpl::reload()
{
    // Only a file-backed root reloads; stores made from text, and views,
    // have no file to reload from.
    if (file) {
        file->reload();
    }
}

std::shared_ptr<Props> PropertiesImpl::getChild(std::string path, bool allowMissing)
{
    try {
        std::lock_guard lock(*mutex);
        json* current = node;
        for (const std::string& segment : splitPath(path)) {
            current = member(*current, segment);
            if (current == nullptr) {
                throw std::runtime_error("Could not find '" + path + "'");
            }
        }
        auto view = std::make_shared<PropertiesImpl>();
        view->readOnly = readOnly;
        view->mutex = mutex;
        view->document = nullptr;
        // The view points at the value itself and not at a copy, so writes through it land in the
        // ancestor's document. It must not be used once that value has been erased.
        view->node = current;
        // Holding the parent keeps the document behind node alive. shared_from_this throws unless
        // a shared_ptr owns this store, as it does for one made by fromString.
        view->parent = shared_from_this();
        return view;
    } catch (...) {
        if (allowMissing) {
            return nullptr;
        }
        throw;
    }
}

std::shared_ptr<Props> fromString(const std::string& text)
{
    auto store = std::make_shared<PropertiesImpl>();
    // Assigning fills the document in place, so the node pointer set by the constructor stays
    // valid.
    store->document = json::parse(text);
    return store;
}

template<PropertyType T> T get(Props& store, const std::string& path, const T& fallback)
{
    PropertiesImpl& self = impl(store);
    std::lock_guard lock(*self.mutex);
    try {
        // With a at 5, "a/b/c" raises the library's type error on the way to b. That, a missing
        // member and a failed conversion all end in the fallback.
        return self.findNode(path).template get<T>();
    } catch (const std::exception&) {
        return fallback;
    }
}

template<PropertyType T> T get(Props& store, const std::string& path)
{
    PropertiesImpl& self = impl(store);
    std::lock_guard lock(*self.mutex);
    try {
        return self.findNode(path).template get<T>();
    } catch (const std::exception&) {
        throw std::runtime_error("Setting '" + path + "' not found in " + self.fileName);
    }
}

template<PropertyType T> void set(Props& store, const std::string& path, const T& value)
{
    PropertiesImpl& self = impl(store);
    std::lock_guard lock(*self.mutex);
    json& target = self.findOrCreateNode(path);
    json stored(value);
    // Compared before the read-only test, so that writing the value already present passes on a
    // read-only store too.
    if (target == stored) {
        return;
    }
    if (self.readOnly) {
        throw std::runtime_error("Setting '" + path + "' prohibited");
    }
    target = std::move(stored);
    self.markChanged();
}

bool has(Props& store, const std::string& path)
{
    PropertiesImpl& self = impl(store);
    std::lock_guard lock(*self.mutex);
    try {
        // The probe walks like a typed read, so it too can leave members before the last one
        // behind as null.
        self.findNode(path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The templates are defined in this unit only, so a new value type needs its line here, its extern
// declaration in the header and its place in PropertyType; without the line here its users fail to
// link.
#define PROPERTIES_INSTANTIATE(T)                                                                            \
    template T get<T>(Props&, const std::string&, const T&);                                                 \
    template T get<T>(Props&, const std::string&);                                                           \
    template void set<T>(Props&, const std::string&, const T&);
PROPERTIES_INSTANTIATE(bool)
PROPERTIES_INSTANTIATE(unsigned short)
PROPERTIES_INSTANTIATE(int)
PROPERTIES_INSTANTIATE(float)
PROPERTIES_INSTANTIATE(std::string)
PROPERTIES_INSTANTIATE(nlohmann::json)
PROPERTIES_INSTANTIATE(std::vector<nlohmann::json>)
PROPERTIES_INSTANTIATE(std::vector<std::string>)
PROPERTIES_INSTANTIATE(std::vector<float>)
PROPERTIES_INSTANTIATE(std::vector<int>)
#undef PROPERTIES_INSTANTIATE

} // namespace properties
