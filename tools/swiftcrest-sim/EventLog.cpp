/*
 * Prefixes each line with the clock's time split into seconds and milliseconds: 62345 ms prints as
 * [062.345].
 */
#include "EventLog.h"

#include <chrono>

namespace sc::tools {

void EventLog::line(std::string_view text)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(fClock.now()).count();
    std::fprintf(fOut, "[%03lld.%03lld] %.*s\n", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000),
                 static_cast<int>(text.size()), text.data());
}

} // namespace sc::tools
