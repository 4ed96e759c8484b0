// Browser profile folders below the data directory's "profiles" folder.
#pragma once

#include <string>
#include <vector>

#include "mp/types.h"

namespace lanwo::mp {

// Removes, with everything inside, each subdirectory of dataDir/profiles whose name is not
// the last path element of some account's non-empty profileDir. Plain files stay. Answers
// the number of folders removed; 0 when the folder cannot be listed.
int CleanupOrphanProfiles(const std::string& dataDir, const std::vector<Account>& accounts);

}  // namespace lanwo::mp
