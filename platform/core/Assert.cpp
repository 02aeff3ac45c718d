/*
 * Reports a failed assertion on standard error with the path cut after its last slash, flushes,
 * and aborts.
 */
#include "Assert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sc::core {

void failedAssertion(const char* file, unsigned line, const char* expression)
{
    const char* slash = std::strrchr(file, '/');
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", slash ? slash + 1 : file, line, expression);
    std::fflush(stderr);
    std::abort();
}

} // namespace sc::core
