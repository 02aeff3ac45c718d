#pragma once

#include "platform/script/MediaPlayers.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sc::script::test {

// A folder of its own for one test's script files, removed afterwards.
class ScriptFolder {
public:
    ScriptFolder();
    ~ScriptFolder();
    ScriptFolder(const ScriptFolder&) = delete;
    ScriptFolder& operator=(const ScriptFolder&) = delete;

    // Compiles `source` into <folder>/<name>.scpt; empty when it does not compile.
    std::string compile(const std::string& name, std::string_view source) const;
    // Writes `bytes` as they are into <folder>/<name>.
    std::string write(const std::string& name, std::string_view bytes) const;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Players in memory: one player (or none) that records what it was asked, in the words of the
// test MPRIS player.
class FakeMediaPlayers final : public MediaPlayers {
public:
    std::optional<std::string> player = "org.mpris.MediaPlayer2.fake";
    std::string loop = "None";
    bool shuffled = false;
    int lookups = 0;
    std::vector<std::string> calls;

    std::optional<std::string> activePlayer() override;
    bool command(const std::string& name, Command command) override;
    bool seek(const std::string& name, std::int64_t offsetMicroseconds) override;
    std::optional<std::string> loopStatus(const std::string& name) override;
    bool setLoopStatus(const std::string& name, const std::string& status) override;
    std::optional<bool> shuffle(const std::string& name) override;
    bool setShuffle(const std::string& name, bool on) override;
};

} // namespace sc::script::test
