// Browser profile folders below the data directory's "profiles" folder.
//
// Only folders this program made there are ever deleted: a profile path read from store.json
// may name any folder on the machine (written by hand, by an older build, or by anything that
// can write the data folder), so a deletion first checks where the path really leads.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "mp/types.h"

namespace lanwo::mp {

// Removes, with everything inside, each subdirectory of dataDir/profiles whose name is not
// the last path element of some account's non-empty profileDir. Plain files stay. Answers
// the number of folders removed; 0 when the folder cannot be listed. Folders a removal moved
// aside (".removed-…") and did not finish deleting go this way at the next start.
int CleanupOrphanProfiles(const std::string& dataDir, const std::vector<Account>& accounts);

// The resolved folder profileDir names when it is one this program may delete: the path
// itself is a real folder, not a link, and resolved it lies directly inside dataDir/profiles
// (resolved). Empty otherwise (elsewhere, through "..", a link, missing, the profiles folder
// itself).
std::string deletableProfileFolder(const std::string& dataDir, const std::string& profileDir);

// Renames a deletable profile folder (see above) aside to
// "<dataDir>/profiles/.removed-<name>-<random>" and answers the new path: a rename is quick,
// so it may run under the store's lock, and the slow deletion of its files (removeFolder)
// follows after the lock is released. Answers "" without touching anything when profileDir is
// not deletable; an error when the rename fails (the folder then stays where it was).
Result<std::string> moveProfileAside(const std::string& dataDir, const std::string& profileDir);

// Deletes a folder moved aside by moveProfileAside, with everything in it; failures are
// ignored (CleanupOrphanProfiles takes what is left at the next start).
void removeFolder(const std::string& path);

}  // namespace lanwo::mp
