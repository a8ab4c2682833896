// JSON Pointer look-up and JSON Patch application over cJSON trees, with
// member names matched without regard to letter case (see cjson_patch.h).
#include "cjson_patch.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool namesMatch(const char* name, std::string_view token)
{
    if (name == nullptr) {
        return false;
    }
    size_t i = 0;
    for (; i < token.size(); ++i) {
        if (name[i] == '\0' || asciiLower(name[i]) != asciiLower(token[i])) {
            return false;
        }
    }
    return name[i] == '\0';
}

// Undoes the pointer escapes: "~1" is "/" and "~0" is "~"; any other "~" is
// an error.
bool decodeToken(std::string_view raw, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '~') {
            out.push_back(raw[i]);
            continue;
        }
        if (i + 1 >= raw.size() || (raw[i + 1] != '0' && raw[i + 1] != '1')) {
            return false;
        }
        out.push_back(raw[i + 1] == '0' ? '~' : '/');
        ++i;
    }
    return true;
}

cJSON* findMember(const cJSON* object, std::string_view name)
{
    for (cJSON* child = object->child; child != nullptr; child = child->next) {
        if (namesMatch(child->string, name)) {
            return child;
        }
    }
    return nullptr;
}

// An array index is "0" or a decimal number without a leading zero. With
// allowEnd, the index one past the last element and "-" (the end) are valid
// too, as places to insert at.
cjp_status parseIndex(std::string_view token, int size, bool allowEnd, int& index)
{
    if (allowEnd && token == "-") {
        index = size;
        return CJP_OK;
    }
    if (token.empty() || (token.size() > 1 && token[0] == '0')) {
        return CJP_BAD_INDEX;
    }
    long long value = 0;
    for (char c : token) {
        if (c < '0' || c > '9') {
            return CJP_BAD_INDEX;
        }
        value = value * 10 + (c - '0');
        if (value > INT_MAX) {
            return CJP_BAD_INDEX;
        }
    }
    if (value > size || (value == size && !allowEnd)) {
        return CJP_BAD_INDEX;
    }
    index = static_cast<int>(value);
    return CJP_OK;
}

// Steps from container into its child named by one decoded token.
cjp_status step(const cJSON* container, std::string_view token, cJSON*& child)
{
    child = nullptr;
    if (cJSON_IsObject(container)) {
        child = findMember(container, token);
        return child != nullptr ? CJP_OK : CJP_NOT_FOUND;
    }
    if (cJSON_IsArray(container)) {
        int index = 0;
        const cjp_status status = parseIndex(token, cJSON_GetArraySize(container), false, index);
        if (status == CJP_OK) {
            child = cJSON_GetArrayItem(container, index);
        }
        return status;
    }
    return CJP_NOT_CONTAINER;
}

// True when every token of pointer decodes.
bool wellFormed(std::string_view pointer)
{
    std::string token;
    size_t pos = 0;
    while (pos < pointer.size()) {
        size_t end = pointer.find('/', pos + 1);
        if (end == std::string_view::npos) {
            end = pointer.size();
        }
        if (!decodeToken(pointer.substr(pos + 1, end - pos - 1), token)) {
            return false;
        }
        pos = end;
    }
    return true;
}

// Walks pointer from document. With create, a member missing from an object
// on the way is made as an empty object (so a whole new branch can be added
// in one operation), and a NULL document becomes an empty object.
cjp_status resolve(cJSON** document, std::string_view pointer, bool create, cJSON*& out)
{
    out = nullptr;
    if (!pointer.empty() && pointer[0] != '/') {
        return CJP_BAD_POINTER;
    }
    // Creating stops at nothing but a malformed token, so one is looked for
    // before anything is made: a failing operation leaves no trace.
    if (create && !wellFormed(pointer)) {
        return CJP_BAD_POINTER;
    }
    if (*document == nullptr) {
        if (!create) {
            return CJP_NOT_FOUND;
        }
        *document = cJSON_CreateObject();
        if (*document == nullptr) {
            return CJP_NO_MEMORY;
        }
    }
    cJSON* current = *document;
    std::string token;
    size_t pos = 0;
    while (pos < pointer.size()) {
        const size_t start = pos + 1;
        size_t end = pointer.find('/', start);
        if (end == std::string_view::npos) {
            end = pointer.size();
        }
        if (!decodeToken(pointer.substr(start, end - start), token)) {
            return CJP_BAD_POINTER;
        }
        cJSON* child = nullptr;
        cjp_status status = step(current, token, child);
        if (status == CJP_NOT_FOUND && create && cJSON_IsObject(current)) {
            child = cJSON_CreateObject();
            if (child == nullptr || !cJSON_AddItemToObject(current, token.c_str(), child)) {
                cJSON_Delete(child);
                return CJP_NO_MEMORY;
            }
            status = CJP_OK;
        }
        if (status != CJP_OK) {
            return status;
        }
        current = child;
        pos = end;
    }
    out = current;
    return CJP_OK;
}

// A path split into the pointer of its container and its last token.
struct Location {
    std::string_view parent;
    std::string last;
};

cjp_status splitPath(std::string_view path, Location& location)
{
    if (path.empty() || path[0] != '/') {
        return CJP_BAD_POINTER;
    }
    const size_t slash = path.rfind('/');
    location.parent = path.substr(0, slash);
    return decodeToken(path.substr(slash + 1), location.last) ? CJP_OK : CJP_BAD_POINTER;
}

void dropName(cJSON* item)
{
    if (item->string != nullptr && (item->type & cJSON_StringIsConst) == 0) {
        cJSON_free(item->string);
    }
    item->string = nullptr;
    item->type &= ~cJSON_StringIsConst;
}

// Puts item where old was; an object member keeps its old name.
cjp_status replaceChild(cJSON* parent, cJSON* old, cJSON* item)
{
    dropName(item);
    if (old->string != nullptr) {
        const size_t size = std::strlen(old->string) + 1;
        item->string = static_cast<char*>(cJSON_malloc(size));
        if (item->string == nullptr) {
            return CJP_NO_MEMORY;
        }
        std::memcpy(item->string, old->string, size);
    }
    return cJSON_ReplaceItemViaPointer(parent, old, item) ? CJP_OK : CJP_NO_MEMORY;
}

// Inserts item before the element at index (index == size appends). The
// packaged cJSON refuses some inserts in the middle of an array, so the tail
// is taken off and put back behind the new item instead.
cjp_status insertInArray(cJSON* array, int index, cJSON* item)
{
    std::vector<cJSON*> tail;
    while (cJSON_GetArraySize(array) > index) {
        tail.push_back(cJSON_DetachItemFromArray(array, index));
    }
    bool ok = cJSON_AddItemToArray(array, item);
    for (cJSON* element : tail) {
        ok = cJSON_AddItemToArray(array, element) && ok;
    }
    return ok ? CJP_OK : CJP_NO_MEMORY;
}

void replaceDocument(cJSON** document, cJSON* item)
{
    dropName(item);
    cJSON_Delete(*document);
    *document = item;
}

// Adds item at path; on success the document owns item, on failure the
// caller still does and the document is unchanged.
cjp_status addItem(cJSON** document, std::string_view path, cJSON* item, unsigned flags)
{
    if (path.empty()) {
        replaceDocument(document, item);
        return CJP_OK;
    }
    Location location;
    cjp_status status = splitPath(path, location);
    cJSON* parent = nullptr;
    if (status == CJP_OK) {
        status = resolve(document, location.parent, (flags & CJP_ADD_CREATES_PARENTS) != 0, parent);
    }
    if (status != CJP_OK) {
        return status;
    }
    if (cJSON_IsArray(parent)) {
        int index = 0;
        status = parseIndex(location.last, cJSON_GetArraySize(parent), true, index);
        if (status != CJP_OK) {
            return status;
        }
        dropName(item);
        return insertInArray(parent, index, item);
    }
    if (cJSON_IsObject(parent)) {
        if (cJSON* old = findMember(parent, location.last)) {
            return replaceChild(parent, old, item);
        }
        return cJSON_AddItemToObject(parent, location.last.c_str(), item) ? CJP_OK : CJP_NO_MEMORY;
    }
    return CJP_NOT_CONTAINER;
}

// Finds the existing value at a path other than "" and its container.
cjp_status locate(cJSON** document, std::string_view path, cJSON*& parent, cJSON*& target)
{
    parent = nullptr;
    target = nullptr;
    Location location;
    cjp_status status = splitPath(path, location);
    if (status == CJP_OK) {
        status = resolve(document, location.parent, false, parent);
    }
    if (status == CJP_OK) {
        status = step(parent, location.last, target);
    }
    return status;
}

// Takes the value at path out of the document and hands it to the caller.
cjp_status detachItem(cJSON** document, std::string_view path, cJSON*& item)
{
    item = nullptr;
    if (path.empty()) {
        return CJP_BAD_OPERATION; // The document as a whole cannot be taken away.
    }
    cJSON* parent = nullptr;
    cJSON* target = nullptr;
    const cjp_status status = locate(document, path, parent, target);
    if (status == CJP_OK) {
        item = cJSON_DetachItemViaPointer(parent, target);
    }
    return status;
}

cjp_status removeItem(cJSON** document, std::string_view path)
{
    cJSON* item = nullptr;
    const cjp_status status = detachItem(document, path, item);
    cJSON_Delete(item);
    return status;
}

cjp_status replaceItem(cJSON** document, std::string_view path, cJSON* item, unsigned flags)
{
    if (path.empty()) {
        replaceDocument(document, item);
        return CJP_OK;
    }
    cJSON* parent = nullptr;
    cJSON* old = nullptr;
    const cjp_status status = locate(document, path, parent, old);
    if (status == CJP_OK) {
        return replaceChild(parent, old, item);
    }
    if ((flags & CJP_REPLACE_MAY_ADD) != 0 && (status == CJP_NOT_FOUND || status == CJP_BAD_INDEX)) {
        return addItem(document, path, item, flags);
    }
    return status;
}

// True when the destination's container is the moved value or lies inside
// it, which would cut the value off from the document.
bool movesIntoItself(cJSON** document, const cJSON* moved, std::string_view path)
{
    size_t end = path.rfind('/');
    while (end != std::string_view::npos) {
        cJSON* ancestor = nullptr;
        if (resolve(document, path.substr(0, end), false, ancestor) == CJP_OK && ancestor == moved) {
            return true;
        }
        if (end == 0) {
            break;
        }
        end = path.rfind('/', end - 1);
    }
    return false;
}

cjp_status moveItem(cJSON** document, std::string_view from, std::string_view path, unsigned flags)
{
    cJSON* source = nullptr;
    cjp_status status = resolve(document, from, false, source);
    if (status != CJP_OK) {
        return status;
    }
    cJSON* destination = nullptr;
    if (from == path || (resolve(document, path, false, destination) == CJP_OK && destination == source)) {
        return CJP_OK;
    }
    if (movesIntoItself(document, source, path)) {
        return CJP_MOVE_INTO_ITSELF;
    }
    // Taking the value out can shift array indices on the destination's
    // path, so the move is tried on a copy and kept only if it succeeds.
    cJSON* copy = cJSON_Duplicate(*document, true);
    if (copy == nullptr) {
        return CJP_NO_MEMORY;
    }
    cJSON* item = nullptr;
    status = detachItem(&copy, from, item);
    if (status == CJP_OK) {
        status = addItem(&copy, path, item, flags);
        if (status != CJP_OK) {
            cJSON_Delete(item);
        }
    }
    if (status != CJP_OK) {
        cJSON_Delete(copy);
        return status;
    }
    cJSON_Delete(*document);
    *document = copy;
    return CJP_OK;
}

cjp_status copyItem(cJSON** document, std::string_view from, std::string_view path, unsigned flags)
{
    cJSON* source = nullptr;
    cjp_status status = resolve(document, from, false, source);
    if (status != CJP_OK) {
        return status;
    }
    cJSON* item = cJSON_Duplicate(source, true);
    if (item == nullptr) {
        return CJP_NO_MEMORY;
    }
    status = addItem(document, path, item, flags);
    if (status != CJP_OK) {
        cJSON_Delete(item);
    }
    return status;
}

bool equalValues(const cJSON* a, const cJSON* b);

bool equalNumbers(double a, double b)
{
    const double largest = std::max(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) <= largest * DBL_EPSILON;
}

bool equalObjects(const cJSON* a, const cJSON* b)
{
    // Each member of a against b's first member of that name, as
    // cJSON_Compare does. Its second pass, b against a, only repeats those
    // comparisons for names that occur once, so here it only checks that
    // every name of b is in a, and compares again only where b repeats a
    // name. That keeps the work linear in the size of the values.
    for (const cJSON* member = a->child; member != nullptr; member = member->next) {
        if (!equalValues(member, cJSON_GetObjectItemCaseSensitive(b, member->string))) {
            return false;
        }
    }
    for (const cJSON* member = b->child; member != nullptr; member = member->next) {
        const cJSON* counterpart = cJSON_GetObjectItemCaseSensitive(a, member->string);
        if (counterpart == nullptr) {
            return false;
        }
        if (cJSON_GetObjectItemCaseSensitive(b, member->string) != member && !equalValues(member, counterpart)) {
            return false;
        }
    }
    return true;
}

bool equalValues(const cJSON* a, const cJSON* b)
{
    if (a == nullptr || b == nullptr || (a->type & 0xFF) != (b->type & 0xFF) || cJSON_IsInvalid(a)) {
        return false;
    }
    if (a == b) {
        return true;
    }
    switch (a->type & 0xFF) {
    case cJSON_False:
    case cJSON_True:
    case cJSON_NULL:
        return true;
    case cJSON_Number:
        return equalNumbers(a->valuedouble, b->valuedouble);
    case cJSON_String:
    case cJSON_Raw:
        return a->valuestring != nullptr && b->valuestring != nullptr
            && std::strcmp(a->valuestring, b->valuestring) == 0;
    case cJSON_Array: {
        const cJSON* x = a->child;
        const cJSON* y = b->child;
        for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
            if (!equalValues(x, y)) {
                return false;
            }
        }
        return x == nullptr && y == nullptr;
    }
    case cJSON_Object:
        return equalObjects(a, b);
    default:
        return false;
    }
}

cjp_status testItem(cJSON** document, std::string_view path, const cJSON* value)
{
    cJSON* target = nullptr;
    const cjp_status status = resolve(document, path, false, target);
    if (status != CJP_OK) {
        return status;
    }
    return equalValues(target, value) ? CJP_OK : CJP_TEST_FAILED;
}

const char* memberString(const cJSON* operation, const char* name)
{
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(operation, name);
    return cJSON_IsString(member) ? member->valuestring : nullptr;
}

// Runs an operation that puts a new value in place: a copy of "value".
template<typename Apply> cjp_status withValueCopy(const cJSON* operation, Apply apply)
{
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(operation, "value");
    if (value == nullptr) {
        return CJP_BAD_OPERATION;
    }
    cJSON* item = cJSON_Duplicate(value, true);
    if (item == nullptr) {
        return CJP_NO_MEMORY;
    }
    const cjp_status status = apply(item);
    if (status != CJP_OK) {
        cJSON_Delete(item);
    }
    return status;
}

} // namespace

extern "C" {

int cjp_equal(const cJSON* a, const cJSON* b)
{
    return equalValues(a, b) ? 1 : 0;
}

cJSON* cjp_get(const cJSON* document, const char* pointer)
{
    if (document == nullptr || pointer == nullptr) {
        return nullptr;
    }
    cJSON* root = const_cast<cJSON*>(document);
    cJSON* found = nullptr;
    return resolve(&root, pointer, false, found) == CJP_OK ? found : nullptr;
}

cjp_status cjp_apply_operation(cJSON** document, const cJSON* operation, unsigned flags)
{
    if (document == nullptr || !cJSON_IsObject(operation)) {
        return CJP_BAD_OPERATION;
    }
    const char* op = memberString(operation, "op");
    const char* path = memberString(operation, "path");
    if (op == nullptr || path == nullptr) {
        return CJP_BAD_OPERATION;
    }
    const std::string_view verb = op;
    if (verb == "add") {
        return withValueCopy(operation, [&](cJSON* item) { return addItem(document, path, item, flags); });
    }
    if (verb == "replace") {
        return withValueCopy(
            operation, [&](cJSON* item) { return replaceItem(document, path, item, flags); });
    }
    if (verb == "remove") {
        return removeItem(document, path);
    }
    if (verb == "test") {
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(operation, "value");
        return value != nullptr ? testItem(document, path, value) : CJP_BAD_OPERATION;
    }
    const char* from = memberString(operation, "from");
    if (verb == "move" && from != nullptr) {
        return moveItem(document, from, path, flags);
    }
    if (verb == "copy" && from != nullptr) {
        return copyItem(document, from, path, flags);
    }
    return CJP_BAD_OPERATION;
}

cjp_status cjp_apply_patch(cJSON** document, const cJSON* patch, unsigned flags, size_t* applied)
{
    size_t count = 0;
    cjp_status status = CJP_OK;
    if (!cJSON_IsArray(patch)) {
        status = CJP_BAD_PATCH;
    } else {
        for (const cJSON* operation = patch->child; operation != nullptr; operation = operation->next) {
            status = cjp_apply_operation(document, operation, flags);
            if (status != CJP_OK) {
                break;
            }
            ++count;
        }
    }
    if (applied != nullptr) {
        *applied = count;
    }
    return status;
}

const char* cjp_status_text(cjp_status status)
{
    switch (status) {
    case CJP_OK:
        return "ok";
    case CJP_BAD_POINTER:
        return "malformed JSON pointer";
    case CJP_NOT_FOUND:
        return "no value at that path";
    case CJP_BAD_INDEX:
        return "bad array index";
    case CJP_NOT_CONTAINER:
        return "path runs through a value that is not an object or array";
    case CJP_BAD_PATCH:
        return "patch is not an array";
    case CJP_BAD_OPERATION:
        return "malformed patch operation";
    case CJP_TEST_FAILED:
        return "test operation failed";
    case CJP_MOVE_INTO_ITSELF:
        return "cannot move a value into itself";
    case CJP_NO_MEMORY:
        return "out of memory";
    }
    return "unknown status";
}

} // extern "C"
