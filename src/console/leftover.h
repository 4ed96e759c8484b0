// Browsers left behind on a profile. A browser runs in a process group of its own, so when
// the program is killed hard (SIGKILL, a crash, a closed terminal) its browsers keep running
// and keep their profile locked: a new browser on that profile would fail to start or be
// handed to the old one, and the account would stay unusable until the user ended it by
// hand. Before a browser starts on a profile, ClearProfile ends such leftovers and removes
// a lock whose holder is gone.
#pragma once

#include <chrono>
#include <set>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "platform/profile_holders.h"

namespace lanwo::console {

enum class HolderAction {
  End,     // left behind by a run of this program that is gone: ended
  Keep,    // a browser of this process: left alone, the start goes on
  Refuse,  // a browser of another running instance of this program: left alone, the start fails
};
// What to do about a process holding the profile. ownPids: the browsers this process tracks.
HolderAction decideHolder(const platform::ProfileHolder& h, const std::set<int>& ownPids);

struct ClearOptions {
  std::chrono::milliseconds grace{5000};     // from SIGTERM (an orderly shutdown) to SIGKILL
  std::chrono::milliseconds killWait{5000};  // from SIGKILL until the process must be gone
};

// Makes profileDir free for a new browser: ends every leftover browser on it (one log line
// each), then removes the profile's lock when its holder is gone. Fails with a message for
// the user when another running instance of this program uses the profile, when a leftover
// cannot be ended, or when ctx ends.
Status ClearProfile(const Ctx& ctx, const std::string& profileDir, const std::set<int>& ownPids, const Logger& log,
                    ClearOptions opts = {});

}  // namespace lanwo::console
