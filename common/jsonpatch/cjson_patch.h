/*
 * JSON Pointer (RFC 6901) look-up and JSON Patch (RFC 6902) application over
 * cJSON trees.
 *
 * Member names are matched without regard to ASCII letter case, in pointers
 * and in the paths of patch operations alike: the controller-state document
 * is addressed that way by every program of the unit ("/VOLUME" finds
 * "volume"). Where several members match, the first one in document order
 * wins. A replaced member keeps the name it had.
 *
 * A patch is applied operation by operation. The first operation that fails
 * stops the patch; the operations before it stay applied and the failing one
 * leaves the document as it was.
 *
 * Values are printed by the caller with cJSON's own printers, so numbers,
 * strings and nesting look exactly as cJSON writes them.
 */
#ifndef CJSON_PATCH_H
#define CJSON_PATCH_H

#include <cjson/cJSON.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum cjp_status {
    CJP_OK = 0,
    CJP_BAD_POINTER, /* not "" and not starting with "/", or a "~" not followed by 0 or 1 */
    CJP_NOT_FOUND, /* the target, or the container it belongs in, is absent */
    CJP_BAD_INDEX, /* an array index that is not a number, has a leading zero or is out of range */
    CJP_NOT_CONTAINER, /* the path runs through a value that is neither object nor array */
    CJP_BAD_PATCH, /* the patch is not an array */
    CJP_BAD_OPERATION, /* an operation that is not an object, has an unknown "op" or lacks a member */
    CJP_TEST_FAILED, /* a "test" operation found a different value */
    CJP_MOVE_INTO_ITSELF, /* a "move" whose destination lies inside the moved value */
    CJP_NO_MEMORY
} cjp_status;

/* Flags for cjp_apply_operation and cjp_apply_patch. Without flags the
 * operations keep the RFC's rules. */
enum {
    CJP_STRICT = 0,
    /* "add" (and a "replace" that adds, below) creates every missing
     * container on its path as an object, numeric tokens included. */
    CJP_ADD_CREATES_PARENTS = 1u << 0,
    /* "replace" of an absent target adds it instead of failing. */
    CJP_REPLACE_MAY_ADD = 1u << 1,
};

/* Returns the value that pointer names inside document, or NULL when there is
 * none (absent, a bad pointer, a NULL document or pointer). The pointer ""
 * names the whole document. The result belongs to the document. */
cJSON* cjp_get(const cJSON* document, const char* pointer);

/* Applies one operation object ({"op": ..., "path": ..., ...}) to *document.
 * An operation on the path "" replaces *document as a whole, so the caller's
 * pointer may change. *document may be NULL (no document yet). */
cjp_status cjp_apply_operation(cJSON** document, const cJSON* operation, unsigned flags);

/* Applies the operations of patch (an array) in order until one fails.
 * applied (may be NULL) receives the number of operations that took effect. */
cjp_status cjp_apply_patch(cJSON** document, const cJSON* patch, unsigned flags, size_t* applied);

/* Whether two values are equal, with the meaning of cJSON_Compare (member
 * names case-sensitive, numbers within DBL_EPSILON). Unlike cJSON_Compare,
 * which compares every object level in both directions, it takes time in
 * proportion to the values' size, so a deeply nested document from a peer
 * cannot stall the caller. NULL equals nothing. */
int cjp_equal(const cJSON* a, const cJSON* b);

/* A short English text for a status, for log lines. */
const char* cjp_status_text(cjp_status status);

#ifdef __cplusplus
}
#endif

#endif /* CJSON_PATCH_H */
