#pragma once

namespace sc::core {

// Stops the program on a programming error: prints "FILE:LINE: failed assertion `EXPR'" on
// standard error, FILE being the source file's name without its folder, and aborts.
[[noreturn]] void failedAssertion(const char* file, unsigned line, const char* expression);

} // namespace sc::core

#define SC_ASSERT(expression)                                                                      \
    ((expression) ? static_cast<void>(0)                                                           \
                  : ::sc::core::failedAssertion(__FILE__, __LINE__, #expression))

// As SC_ASSERT, for a condition whose familiar wording is not a C++ expression.
#define SC_ASSERT_DESCRIBED(condition, description)                                                \
    ((condition) ? static_cast<void>(0)                                                            \
                 : ::sc::core::failedAssertion(__FILE__, __LINE__, description))
