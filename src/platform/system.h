// Facts about the system and this program's place in it. system_<system>.cc implements them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lanwo::platform {

// The program's arguments after its name, in UTF-8: Linux, argv as given; Windows, the
// UTF-16 command line split as the C runtime splits it (argv there is in the ANSI code page,
// which cannot hold every name).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// The program runs as the system's superuser: root on Linux; never on Windows, where an
// administrator's programs need nothing different.
bool runningAsRoot();

// 64 bits from the system's random source, without setting up a cryptographic library (the
// clock and the process id when the source fails). For identifiers, not for secrets.
uint64_t quickRandom();

// The running program's own file (absolute), or empty when the system cannot say.
std::string executablePath();
// The current folder, or empty.
std::string currentFolder();

// The folder under which a program keeps a user's data: Linux, $XDG_DATA_HOME (absolute) or
// ~/.local/share; Windows, the user's local application data folder.
std::string userDataHome();
// The folder belongs to the system's programs (Linux: /usr and below; Windows: the program
// files folders), where a program does not keep its data.
bool isSystemProgramFolder(const std::string& dir);
// This program may make files in the folder.
bool folderWritable(const std::string& dir);

}  // namespace lanwo::platform
