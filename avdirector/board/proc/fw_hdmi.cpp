/*
 * Keeps one borrowed pointer, so the caller's text must stay alive for as long as the name may be
 * read.
 */
#include "fw_hdmi.h"

#include <cstdio>

namespace {

const char* fw_hdmi_fname = nullptr;

} // namespace

int fw_hdmi_set_fname(const char* fname)
{
    fw_hdmi_fname = fname;
    std::printf("FWVRX fname >%s<\n", fname);
    std::fflush(stdout);
    return 0;
}

const char* fw_hdmi_get_fname()
{
    return fw_hdmi_fname;
}
