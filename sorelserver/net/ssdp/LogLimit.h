// The SSDP session's lines that a peer can cause go through a
// sorel::log::LogLimit.
#pragma once

#include "common/Log.h"
#include "common/LogLimit.h"

namespace upnp {

using LogLimit = sorel::log::LogLimit;

} // namespace upnp

// Logs like SOREL_LOG when the level admits it and limit has room; before
// the first line that passes after a refusal it says how many were held
// back.
#define UPNP_LOG_LIMITED(limit, level, format, ...)                                                          \
    do {                                                                                                     \
        if (::sorel::log::currentLogLevel() <= (level) && (limit).admit()) {                                 \
            if (const auto refused_ = (limit).take_refused(); refused_ != 0) {                               \
                ::sorel::log::logMessage((level), __FILE__, __LINE__, __func__,                              \
                    "upnp: %llu similar messages were not logged",                                           \
                    static_cast<unsigned long long>(refused_));                                              \
            }                                                                                                \
            ::sorel::log::logMessage(                                                                        \
                (level), __FILE__, __LINE__, __func__, format __VA_OPT__(, ) __VA_ARGS__);                   \
        }                                                                                                    \
    } while (0)
