#pragma once

#include "platform/core/Values.h"

#include <filesystem>
#include <string>

// The configuration file: the current profile number and profiles "1" to "5", as a property list.
namespace ConfigFile {

// Why `config` cannot be loaded as a configuration, or empty when it can: it must hold an integer
// "ProfileNumber" from 1 to 5 and dictionaries "1" to "5" whose known settings have their types
// (integers, numbers, seven mapping data items).
std::string checkConfigDict(const sc::core::Dictionary& config);

// Writes `config` as an XML property list. A file already at `path` is replaced only by a
// complete new one, so a failed save leaves it as it was.
bool write(const std::filesystem::path& path, const sc::core::Dictionary& config, std::string& error);

} // namespace ConfigFile
