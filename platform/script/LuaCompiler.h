#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sc::script {

// Compiles Lua source text to the bytecode the script runner loads (same library, so the same
// format). False with `error` set when the source does not compile.
bool compileLua(std::string_view source, std::string_view chunkName, std::vector<char>& bytecode, std::string& error);

} // namespace sc::script
