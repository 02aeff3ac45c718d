/*
 * Writes the agent's diagnostics. The two error forms print nothing when the status is
 * KERN_SUCCESS and otherwise go to standard error. Plain messages go to standard output. Every
 * line is flushed at once.
 */
#include "common/PrintMessages.h"

#include "platform/core/MachError.h"

#include <cstdio>

void PrintIOErrMsg(kern_return_t status, const char* message)
{
    if (status == KERN_SUCCESS) return;
    std::fprintf(stderr, "%s - %s(%x,%d)\n", message, mach_error_string(status), static_cast<unsigned>(status),
                 status & 0xFFFFFF);
    std::fflush(stderr);
}

void PrintErrMsg(kern_return_t status, const char* message)
{
    if (status == KERN_SUCCESS) return;
    std::fprintf(stderr, "error:%d, %s\n", status, message);
    std::fflush(stderr);
}

void PrintMsg(const char* message)
{
    if (!message) return;
    std::fprintf(stdout, "%s\n", message);
    std::fflush(stdout);
}
