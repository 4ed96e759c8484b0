// How a release of the program reaches this system: the kind of file the update check
// downloads, and what the user does with one once it is saved. One implementation per
// system, chosen by the build: the Debian package on Linux, the installer program on Windows.
#pragma once

#include <string>
#include <string_view>

namespace lanwo::platform {

// The extension of a release file, with its dot (Linux ".deb", Windows ".exe").
std::string_view releaseExtension();

// The name a release is saved under when its address names no file. Linux:
// "<product>_<version>_<architecture>.deb", the architecture as dpkg names the one this
// program was built for ("amd64", "arm64", ...). Windows: "<product>-setup-<version>.exe".
std::string releaseFileName(std::string_view product, std::string_view version);

// The sentence that tells the user how to install the release saved at path (the path
// quoted for the system's command line where it needs it): Linux names the apt command to
// run in a terminal, Windows says to run the saved installer.
std::string installInstructions(const std::string& path);

// path as one word of the system's command line, unchanged when it holds only characters
// the command line does not treat specially. Linux: a POSIX shell word, else in single
// quotes. Windows: a cmd.exe word, else in double quotes (which no Windows file name holds).
std::string commandWord(const std::string& path);

}  // namespace lanwo::platform
