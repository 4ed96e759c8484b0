// How a release of the program reaches this system: the kind of file the update check
// downloads, and what the user does with one once it is saved. One implementation per
// system, chosen by the build (this one: the Debian package of the Linux build).
#pragma once

#include <string>
#include <string_view>

namespace lanwo::platform {

// The extension of a release file, with its dot (".deb").
std::string_view releaseExtension();

// The name a release is saved under when its address names no file:
// "<product>_<version>_<architecture>.deb", the architecture as dpkg names the one this
// program was built for ("amd64", "arm64", ...).
std::string releaseFileName(std::string_view product, std::string_view version);

// The sentence that tells the user how to install the release saved at path (the path
// quoted for a shell where it needs it).
std::string installInstructions(const std::string& path);

// path as one word of a POSIX shell command line: unchanged when it holds only characters
// no shell treats specially, else in single quotes.
std::string shellWord(const std::string& path);

}  // namespace lanwo::platform
