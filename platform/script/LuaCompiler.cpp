/*
 * Compiles Lua source text into bytecode in a throwaway Lua state. The source is loaded in text
 * mode only, its main function is dumped into the caller's buffer, and the state is closed on
 * every path.
 */
#include "platform/script/LuaCompiler.h"

#include <lua.hpp>

namespace sc::script {

namespace {

int appendBytes(lua_State*, const void* bytes, std::size_t size, void* data)
{
    auto& out = *static_cast<std::vector<char>*>(data);
    const auto* first = static_cast<const char*>(bytes);
    out.insert(out.end(), first, first + size);
    return 0;
}

} // namespace

bool compileLua(std::string_view source, std::string_view chunkName, std::vector<char>& bytecode, std::string& error)
{
    lua_State* L = luaL_newstate();
    if (!L) {
        error = "no memory for Lua";
        return false;
    }
    // The leading "=" makes Lua show the chunk name as given in messages, with no quoting or
    // prefix.
    std::string name = "=";
    name += chunkName;
    bool ok = luaL_loadbufferx(L, source.data(), source.size(), name.c_str(), "t") == LUA_OK;
    if (ok) {
        bytecode.clear();
        // A strip flag of 0 keeps debug information, so runtime errors keep their line numbers.
        ok = lua_dump(L, appendBytes, &bytecode, 0) == 0;
        if (!ok) error = "cannot write the bytecode of " + std::string(chunkName);
    } else {
        const char* message = lua_tostring(L, -1);
        error = message ? message : "cannot compile " + std::string(chunkName);
    }
    lua_close(L);
    return ok;
}

} // namespace sc::script
