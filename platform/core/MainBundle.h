#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sc::core {

// The folder of the agent's resources (compiled scripts among them) unless set: for an installed
// program <prefix>/share/swiftcrest/Resources, else the build's Resources folder.
std::string mainBundleResourceDirectory();
// Sets it (an installed agent, tests); empty returns to the build's folder.
void setMainBundleResourceDirectory(std::string directory);

// The path of the resource file "<name>.<type>" when it exists; none otherwise, and for a name or
// type that would reach outside the folder.
std::optional<std::string> mainBundlePathForResource(std::string_view name, std::string_view type);

} // namespace sc::core
