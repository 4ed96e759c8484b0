// Which processes hold a browser profile folder, and the profile's lock: the facts that a
// browser start needs when a program that was killed hard left its browsers running. This
// module only reports and signals; what to do about a holder is decided by its caller.
//
// Linux: processes are found by their command line under /proc (the argument
// "--user-data-dir=<folder>"), their lineage by the executables of their ancestors
// (/proc/<pid>/exe), and the lock is Chromium's "SingletonLock" link, whose target is
// "<host>-<pid>".
//
// Windows: processes come from the system's process list, their command lines from
// NtQueryInformationProcess (Windows 8.1 and later; elsewhere, Wine included, read from the
// process parameters in the process's PEB), and the switch's folder is compared
// without case; a relative folder in the switch is not matched. Lineage is judged by the
// ancestors' executables as on Linux (a parent id counts only when that process was created
// before its child, since ids are reused). There are no process groups (leadsGroup is always
// false); Ask posts WM_CLOSE to the top-level windows of the process and its helpers (a process
// without windows is not reached by it), Force ends each with TerminateProcess. The lock is
// the file "lockfile", which a running Chromium keeps open without sharing: it is present
// while some process holds it so (host this machine, pid unknown: 0); a file nobody holds is
// no lock. Windows does not delete a file that is open without delete sharing, so removing a
// held lock fails.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace lanwo::platform {

// How a process relates to this program, judged by its ancestors.
enum class Lineage {
  Orphan,         // no ancestor runs this program: whoever started it is gone
  ThisProcess,    // this very process started it (directly or through a launcher script)
  OtherInstance,  // another running process of this program's executable started it
};

struct ProfileHolder {
  int pid = 0;
  bool leadsGroup = false;  // it leads its own process group (signals then reach its helpers too)
  Lineage lineage = Lineage::Orphan;
  std::vector<int> helpers;  // its descendants that carry the same profile (the browser under its
                             // start script, the browser's helper processes)
};

// The processes whose command line carries exactly the argument "--user-data-dir=<dir>" for
// profileDir (both sides made absolute and normalised; a relative argument is taken from the
// process's working folder), topmost only: a process whose parent carries the same argument
// (a browser's helpers, or the browser under its launcher script) is left out. Processes that
// are ending (zombies) and this process itself are never listed.
std::vector<ProfileHolder> profileHolders(const std::string& profileDir);

// The process exists and has not ended (a zombie counts as ended).
bool processRunning(int pid);
// The running process carries profileDir as its "--user-data-dir" argument.
bool processUsesProfile(int pid, const std::string& profileDir);

enum class EndSignal {
  Ask,    // SIGTERM: the browser shuts down in order and writes its profile
  Force,  // SIGKILL
};
// Sends the signal to the process, to its process group when it leads one, and to each of
// its helpers that still carries the profile. Fails when the process could not be
// signalled (not for a process that has just gone).
Status signalProcess(const ProfileHolder& h, const std::string& profileDir, EndSignal s);

// The lock a browser keeps in its profile folder while it runs.
struct ProfileLock {
  bool present = false;  // the lock exists
  std::string host;      // the machine the holder ran on
  int pid = 0;           // the holder's process id there (0 when unreadable)
  bool thisHost = false; // host is this machine's name
};
ProfileLock readProfileLock(const std::string& profileDir);
// Removes the lock and its companions (SingletonLock, SingletonSocket, SingletonCookie; on
// Windows the file "lockfile"); a missing one is no failure.
Status removeProfileLock(const std::string& profileDir);

}  // namespace lanwo::platform
