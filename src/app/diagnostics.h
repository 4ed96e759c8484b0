// Diagnostic command-line modes and the self-test. Each answers the process exit status.
#pragma once

#include <string>

#include "app/desktop_mode.h"

namespace lanwo::app {

class App;

// One line on standard output, flushed at once.
void printLine(const std::string& line);

// -selftest: a fixed series of checks in a temporary folder (the real store is never
// touched); prints one line per check; 0 when every check passed, else 1.
int runSelfTest(App& app);
// The modes below work on the App of the folders the other modes use (startDirs: -workdir and
// -data apply), with the client of the stored account.
// -records ID: prints the latest publish record titles of a stored account.
int runRecords(const StartDirs& dirs, const std::string& accountId);
// -materials ID: prints the first video materials of a stored account with their status.
int runMaterials(const StartDirs& dirs, const std::string& accountId);
// -uploadtest ID,PATH: uploads one video through the chunked upload protocol.
int runUploadTest(const StartDirs& dirs, const std::string& accountId, const std::string& videoPath);

}  // namespace lanwo::app
