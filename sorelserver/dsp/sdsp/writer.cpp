/*
 * Wraps an allocator so that a build can run to its end after a failure. Requests go through the
 * writer to the inner allocator until one fails; from then on they all get the same dummy block. A
 * child writer starts as a copy of its parent and hands its error back on leaving, so enter and
 * leave must be paired. The error text is shared by all writers.
 */
#include "sdsp/writer.h"

#include "sdsp/internal.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr size_t kLastErrorSize = 256;
char g_last_error[kLastErrorSize];

alignas(64) uint32_t g_dummy[sdsp_internal::kDummyWords];

void* writer_allocate(void* user, int kind, size_t count, size_t size, int index, int zero)
{
    auto* w = static_cast<sdsp_desc_writer*>(user);
    if (w->error != 0) {
        return g_dummy;
    }
    void* block = w->inner.allocate(w->inner.user, kind, count, size, index, zero);
    if (block == nullptr) {
        w->error = 1;
        return g_dummy;
    }
    return block;
}

void* writer_register_cleanup(void* user, void* argument, sdsp_cleanup_fn function)
{
    // Unlike an allocation, a cleanup is still forwarded after an earlier failure.
    auto* w = static_cast<sdsp_desc_writer*>(user);
    void* result = w->inner.register_cleanup(w->inner.user, argument, function);
    if (result == nullptr) {
        w->error = 1;
    }
    return result;
}

} // namespace

uint32_t* sdsp_internal::dummy_area()
{
    return g_dummy;
}

void sdsp_desc_writer_init(const sdsp_allocator* allocator, sdsp_desc_writer* writer)
{
    *writer = {writer, writer_allocate, writer_register_cleanup, *allocator, -1, 0};
    g_last_error[0] = '\0';
}

void sdsp_builder_enter(sdsp_desc_writer* parent, sdsp_desc_writer* child)
{
    *child = *parent;
    // The copied self would still name the parent, and the child's failures would then be latched
    // there.
    child->self = child;
    child->level = parent->level + 1;
    child->inner.scope_begin(child->inner.user, child->level);
}

int sdsp_builder_leave(sdsp_desc_writer* parent, sdsp_desc_writer* child)
{
    const int result = child->inner.scope_end(child->inner.user, child->level);
    parent->error |= child->error;
    return result;
}

bool sdsp_builder_ok(const sdsp_desc_writer* writer)
{
    return writer->error == 0;
}

void sdsp_set_error(sdsp_desc_writer* writer, const char* format, ...)
{
    writer->error = 1;
    // The first message wins, since later failures usually follow from it. A null format marks the
    // writer failed without text.
    if (format == nullptr || g_last_error[0] != '\0') {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_last_error, kLastErrorSize, format, args);
    va_end(args);
}

const char* sdsp_last_error()
{
    return g_last_error;
}

int sdsp_config_locked()
{
    return 0;
}
