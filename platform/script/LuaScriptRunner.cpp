#include "platform/script/LuaScriptRunner.h"

#include <lua.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace sc::script {

namespace {

constexpr const char* kPlayerType = "swiftcrest.player";
// Instructions between two looks at the budget.
constexpr int kHookInterval = 1000;
// A seek beyond a day either way is a script's mistake, not a chapter.
constexpr double kMaxSeekSeconds = 86400.0;

// One loaded script: its own Lua state, its budget and the players it has been handed.
// Lua reports errors with longjmp, through the C functions below: none of them holds an object
// with a destructor while it calls a function that can raise one.
class LuaScript final : public CompiledScript {
public:
    LuaScript(std::shared_ptr<MediaPlayers> mediaPlayers, const LuaLimits& scriptLimits)
        : players(std::move(mediaPlayers)), limits(scriptLimits)
    {
    }
    ~LuaScript() override
    {
        if (state) lua_close(state);
    }
    LuaScript(const LuaScript&) = delete;
    LuaScript& operator=(const LuaScript&) = delete;

    bool open(std::string_view chunkName, const std::vector<char>& bytecode, std::string& error);
    bool execute(NSAppleEventDescriptor& result, std::string& error) override;

    std::shared_ptr<MediaPlayers> players;
    LuaLimits limits;
    lua_State* state = nullptr;
    std::size_t memoryInUse = 0;
    std::uint64_t instructionsRun = 0;
    std::chrono::nanoseconds processorTimeAtStart{};
    std::string stopReason; // why the script was stopped; empty while it may run
    bool stopped = false;
    unsigned playerCallsMade = 0;
    std::vector<std::string> playerNames; // a player handle is an index into this
    std::string text;                     // a player's answer on its way into Lua
};

LuaScript& scriptOf(lua_State* L)
{
    return **static_cast<LuaScript**>(lua_getextraspace(L));
}

void* allocate(void* userdata, void* block, std::size_t oldSize, std::size_t newSize)
{
    auto& script = *static_cast<LuaScript*>(userdata);
    if (!block) oldSize = 0; // then it tells the kind of object, not a size
    if (newSize == 0) {
        std::free(block);
        script.memoryInUse -= oldSize;
        return nullptr;
    }
    if (newSize > oldSize && script.memoryInUse - oldSize + newSize > script.limits.memoryBytes) return nullptr;
    void* moved = std::realloc(block, newSize);
    if (moved) script.memoryInUse = script.memoryInUse - oldSize + newSize;
    return moved;
}

// The processor time the calling thread has used.
std::chrono::nanoseconds threadProcessorTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void countInstructions(lua_State* L, lua_Debug*);

// The script is stopped for `reason`, kept for its runner.
void markStopped(LuaScript& script, std::string reason)
{
    if (script.stopped) return;
    script.stopped = true;
    script.stopReason = std::move(reason);
}

// Raises the stop as the script's error. From now on every instruction fails, so a script cannot
// go on by catching the error with pcall. Holds nothing with a destructor: lua_error longjmps.
int raiseStop(lua_State* L)
{
    LuaScript& script = scriptOf(L);
    lua_sethook(L, countInstructions, LUA_MASKCOUNT, 1);
    lua_pushlstring(L, script.stopReason.data(), script.stopReason.size());
    return lua_error(L);
}

std::string instructionsSpent(const LuaScript& script)
{
    return "stopped after " + std::to_string(script.limits.instructions) + " instructions";
}

void countInstructions(lua_State* L, lua_Debug*)
{
    LuaScript& script = scriptOf(L);
    if (!script.stopped) {
        script.instructionsRun += kHookInterval;
        if (script.instructionsRun >= script.limits.instructions) {
            markStopped(script, instructionsSpent(script));
        } else if (threadProcessorTime() - script.processorTimeAtStart >= script.limits.processorTime) {
            markStopped(script, "stopped after " + std::to_string(script.limits.processorTime.count()) +
                                    " ms of processor time");
        }
        if (!script.stopped) return;
    }
    raiseStop(L);
}

// Counts `work` elements a library function is about to move as instructions, before it moves
// them: past the budget the script stops as if it had run them.
void charge(lua_State* L, std::uint64_t work)
{
    LuaScript& script = scriptOf(L);
    if (script.limits.instructions - std::min(script.instructionsRun, script.limits.instructions) <= work) {
        markStopped(script, instructionsSpent(script));
        raiseStop(L);
    }
    script.instructionsRun += work;
}

// table.insert(t, [pos,] value): the elements above the position move up one inside this call,
// where the count hook cannot see them, so they are charged first.
int boundedInsert(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const auto firstEmpty = static_cast<lua_Integer>(lua_rawlen(L, 1)) + 1;
    lua_Integer position = firstEmpty;
    switch (lua_gettop(L)) {
    case 2: break;
    case 3:
        position = luaL_checkinteger(L, 2);
        // Unsigned, so a position below 1 is out of bounds as well.
        luaL_argcheck(L, static_cast<lua_Unsigned>(position) - 1u < static_cast<lua_Unsigned>(firstEmpty), 2,
                      "position out of bounds");
        charge(L, static_cast<std::uint64_t>(firstEmpty - position));
        for (lua_Integer i = firstEmpty; i > position; --i) {
            lua_rawgeti(L, 1, i - 1);
            lua_rawseti(L, 1, i);
        }
        break;
    default: return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(L, 1, position); // the value, on top
    return 0;
}

// table.remove(t [, pos]): the elements above the position move down one, charged first.
int boundedRemove(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const auto size = static_cast<lua_Integer>(lua_rawlen(L, 1));
    lua_Integer position = luaL_optinteger(L, 2, size);
    if (position != size) {
        luaL_argcheck(L, static_cast<lua_Unsigned>(position) - 1u <= static_cast<lua_Unsigned>(size), 2,
                      "position out of bounds");
    }
    charge(L, static_cast<std::uint64_t>(size > position ? size - position : 0));
    lua_rawgeti(L, 1, position);
    for (; position < size; ++position) {
        lua_rawgeti(L, 1, position + 1);
        lua_rawseti(L, 1, position);
    }
    lua_pushnil(L);
    lua_rawseti(L, 1, position);
    return 1;
}

// Counts a call of the media functions; past the limit the script fails.
MediaPlayers& playersFor(lua_State* L)
{
    LuaScript& script = scriptOf(L);
    if (++script.playerCallsMade > script.limits.playerCalls) {
        luaL_error(L, "more than %d media calls", static_cast<int>(script.limits.playerCalls));
    }
    return *script.players;
}

const std::string& playerName(lua_State* L)
{
    const auto index = *static_cast<const std::size_t*>(luaL_checkudata(L, 1, kPlayerType));
    return scriptOf(L).playerNames[index];
}

// media.activePlayer() -> a player, or nil when there is none.
int activePlayer(lua_State* L)
{
    MediaPlayers& players = playersFor(L);
    LuaScript& script = scriptOf(L);
    const std::size_t before = script.playerNames.size();
    {
        auto name = players.activePlayer();
        if (name) script.playerNames.push_back(std::move(*name));
    }
    if (script.playerNames.size() == before) {
        lua_pushnil(L);
        return 1;
    }
    *static_cast<std::size_t*>(lua_newuserdatauv(L, sizeof(std::size_t), 0)) = before;
    luaL_setmetatable(L, kPlayerType);
    return 1;
}

template <MediaPlayers::Command kCommand>
int command(lua_State* L)
{
    const std::string& name = playerName(L);
    lua_pushboolean(L, playersFor(L).command(name, kCommand));
    return 1;
}

// player:seek(seconds), negative for back.
int seek(lua_State* L)
{
    const std::string& name = playerName(L);
    const double seconds = luaL_checknumber(L, 2);
    luaL_argcheck(L, std::isfinite(seconds) && std::fabs(seconds) <= kMaxSeekSeconds, 2, "seek out of range");
    const auto microseconds = static_cast<std::int64_t>(std::llround(seconds * 1e6));
    lua_pushboolean(L, playersFor(L).seek(name, microseconds));
    return 1;
}

int loopStatus(lua_State* L)
{
    const std::string& name = playerName(L);
    MediaPlayers& players = playersFor(L);
    LuaScript& script = scriptOf(L);
    // Kept in the script, so nothing with a destructor is alive when pushing it raises an error.
    const bool known = [&] {
        auto status = players.loopStatus(name);
        if (status) script.text = std::move(*status);
        return status.has_value();
    }();
    if (known) {
        lua_pushlstring(L, script.text.data(), script.text.size());
    } else {
        lua_pushnil(L);
    }
    return 1;
}

int setLoopStatus(lua_State* L)
{
    const std::string& name = playerName(L);
    std::size_t length = 0;
    const char* status = luaL_checklstring(L, 2, &length);
    MediaPlayers& players = playersFor(L);
    bool done = false;
    {
        const std::string value(status, length);
        done = players.setLoopStatus(name, value);
    }
    lua_pushboolean(L, done);
    return 1;
}

int shuffle(lua_State* L)
{
    const std::string& name = playerName(L);
    const auto on = playersFor(L).shuffle(name);
    if (on) {
        lua_pushboolean(L, *on);
    } else {
        lua_pushnil(L);
    }
    return 1;
}

int setShuffle(lua_State* L)
{
    const std::string& name = playerName(L);
    luaL_checktype(L, 2, LUA_TBOOLEAN);
    const bool on = lua_toboolean(L, 2) != 0;
    lua_pushboolean(L, playersFor(L).setShuffle(name, on));
    return 1;
}

constexpr luaL_Reg kPlayerMethods[] = {
    {"playPause", command<MediaPlayers::Command::PlayPause>},
    {"stop", command<MediaPlayers::Command::Stop>},
    {"next", command<MediaPlayers::Command::Next>},
    {"previous", command<MediaPlayers::Command::Previous>},
    {"seek", seek},
    {"loopStatus", loopStatus},
    {"setLoopStatus", setLoopStatus},
    {"shuffle", shuffle},
    {"setShuffle", setShuffle},
    {nullptr, nullptr},
};

constexpr luaL_Reg kMediaFunctions[] = {
    {"activePlayer", activePlayer},
    {nullptr, nullptr},
};

void openLibraryWithout(lua_State* L, const char* name, lua_CFunction open, std::initializer_list<const char*> withheld)
{
    luaL_requiref(L, name, open, 1);
    for (const char* function : withheld) {
        lua_pushnil(L);
        lua_setfield(L, -2, function);
    }
    lua_pop(L, 1);
}

// The global `name` becomes a table of the `offered` functions of the library only.
void openLibraryOffering(lua_State* L, const char* name, lua_CFunction open, std::initializer_list<const char*> offered)
{
    luaL_requiref(L, name, open, 0);
    lua_createtable(L, 0, static_cast<int>(offered.size()));
    for (const char* function : offered) {
        lua_getfield(L, -2, function);
        lua_setfield(L, -2, function);
    }
    lua_remove(L, -2);
    lua_setglobal(L, name);
}

// Builds what a script sees; runs protected, so running out of memory here is an error too.
// Every function offered runs in time bounded by its arguments, which the memory bound limits;
// the count hook cannot interrupt a library function, so those whose time is not bounded
// (string.rep of an empty string, pattern matching, table.move) are not offered, and insert and
// remove, which move a whole table for one element, are ours and count what they move.
int openSandbox(lua_State* L)
{
    // load and string.dump would let a script make code of its own; print, warn, dofile and
    // loadfile reach outside. Lua runs message handlers of errors raised by the instruction hook,
    // and finalizers, with the hook off, so xpcall and setmetatable (the only way to a __gc)
    // would let a script run unbounded.
    openLibraryWithout(L, LUA_GNAME, luaopen_base,
                       {"dofile", "loadfile", "load", "print", "warn", "collectgarbage", "xpcall", "setmetatable"});
    openLibraryOffering(L, LUA_STRLIBNAME, luaopen_string,
                        {"byte", "char", "format", "len", "lower", "reverse", "sub", "upper"});
    // Methods of strings ("x"):upper() reach the same table, not the whole library.
    lua_pushliteral(L, "");
    lua_getmetatable(L, -1);
    lua_getglobal(L, LUA_STRLIBNAME);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 2);
    openLibraryOffering(L, LUA_TABLIBNAME, luaopen_table, {"concat", "sort", "unpack"});
    lua_getglobal(L, LUA_TABLIBNAME);
    lua_pushcfunction(L, boundedInsert);
    lua_setfield(L, -2, "insert");
    lua_pushcfunction(L, boundedRemove);
    lua_setfield(L, -2, "remove");
    lua_pop(L, 1);
    openLibraryWithout(L, LUA_MATHLIBNAME, luaopen_math, {});
    openLibraryWithout(L, LUA_UTF8LIBNAME, luaopen_utf8, {});

    luaL_newmetatable(L, kPlayerType);
    luaL_newlib(L, kPlayerMethods);
    lua_setfield(L, -2, "__index");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable"); // no script reaches the methods' table through a handle
    lua_pop(L, 1);

    luaL_newlib(L, kMediaFunctions);
    lua_setglobal(L, "media");
    return 0;
}

struct ChunkReader {
    const std::vector<char>* bytes;
    bool done = false;
};

const char* readChunk(lua_State*, void* data, std::size_t* size)
{
    auto& reader = *static_cast<ChunkReader*>(data);
    if (reader.done) {
        *size = 0;
        return nullptr;
    }
    reader.done = true;
    *size = reader.bytes->size();
    return reader.bytes->data();
}

std::string messageOf(lua_State* L)
{
    const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    return message ? message : "an error that is not a message";
}

bool LuaScript::open(std::string_view chunkName, const std::vector<char>& bytecode, std::string& error)
{
    state = lua_newstate(allocate, this);
    if (!state) {
        error = "no memory for a script";
        return false;
    }
    *static_cast<LuaScript**>(lua_getextraspace(state)) = this;
    lua_pushcfunction(state, openSandbox);
    if (lua_pcall(state, 0, 0, 0) != LUA_OK) {
        error = messageOf(state);
        return false;
    }
    ChunkReader reader{&bytecode};
    std::string name = "=";
    name += chunkName;
    if (lua_load(state, readChunk, &reader, name.c_str(), "b") != LUA_OK) {
        error = messageOf(state);
        return false;
    }
    return true;
}

NSAppleEventDescriptor resultAt(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL: return NSAppleEventDescriptor::nullDescriptor();
    case LUA_TBOOLEAN: return NSAppleEventDescriptor::descriptorWithBoolean(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
        if (lua_isinteger(L, index)) return NSAppleEventDescriptor::descriptorWithInt64(lua_tointeger(L, index));
        return NSAppleEventDescriptor::descriptorWithDouble(lua_tonumber(L, index));
    case LUA_TSTRING: {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return NSAppleEventDescriptor::descriptorWithString(std::string(text, length));
    }
    default: return NSAppleEventDescriptor::descriptorWithObjectKind(luaL_typename(L, index));
    }
}

bool LuaScript::execute(NSAppleEventDescriptor& result, std::string& error)
{
    // The loaded chunk stays at the bottom of the stack, so the script can run again.
    lua_settop(state, 1);
    lua_pushvalue(state, 1);
    instructionsRun = 0;
    processorTimeAtStart = threadProcessorTime();
    stopped = false;
    stopReason.clear();
    playerCallsMade = 0;
    lua_sethook(state, countInstructions, LUA_MASKCOUNT, kHookInterval);
    const int status = lua_pcall(state, 0, 1, 0);
    bool ok = status == LUA_OK && !stopped;
    if (ok) {
        result = resultAt(state, -1);
    } else {
        error = stopped ? stopReason : messageOf(state);
    }
    lua_settop(state, 1);
    return ok;
}

bool readScriptFile(const std::string& path, std::size_t limit, std::vector<char>& bytes, std::string& error)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = "no script at " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + " is not a file";
        return false;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > limit) {
        error = path + " is larger than a script may be";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.resize(limit + 1);
    const std::size_t count = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || count > limit) {
        error = failed ? "cannot read " + path : path + " is larger than a script may be";
        return false;
    }
    bytes.resize(count);
    return true;
}

} // namespace

LuaScriptRunner::LuaScriptRunner(std::shared_ptr<MediaPlayers> players, LuaLimits limits)
    : players_(std::move(players)), limits_(limits)
{
}

std::unique_ptr<CompiledScript> LuaScriptRunner::load(const std::string& path, std::string& error)
{
    std::vector<char> bytes;
    if (!readScriptFile(path, limits_.fileBytes, bytes, error)) return nullptr;
    const std::string_view signature(LUA_SIGNATURE);
    if (!std::string_view(bytes.data(), bytes.size()).starts_with(signature)) {
        error = path + " is not compiled Lua (source text is refused)";
        return nullptr;
    }
    auto script = std::make_unique<LuaScript>(players_, limits_);
    const auto slash = path.find_last_of('/');
    if (!script->open(slash == std::string::npos ? path : path.substr(slash + 1), bytes, error)) return nullptr;
    return script;
}

} // namespace sc::script
