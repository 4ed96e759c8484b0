// The browser resolver: finds a usable Chromium-family executable, or downloads and unpacks
// the preferred build into <workDir>/lib/zaduvovevezu.
//
// Search order: the settings' browser path, the remembered directory (registry record), the
// environment variable, then an address or directory from the settings, the environment or
// the remote lookup; with none of those, a browser already in the install directory, then
// the standard install folders of this machine (source "system"), and last the built-in
// download address.
//
// A Resolver is built fresh for each resolution; Resolve holds its own mutex throughout.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "lbrowser/registry.h"

namespace lanwo::lbrowser {

inline constexpr char kEnvVar[] = "zaduvovevezu";
inline constexpr char kUserAgent[] = "lanwo-updater/1.0";

// Executable names in search order.
const std::vector<std::string>& exeNames();
// The folders a package manager installs Chromium or Chrome into.
std::vector<std::string> standardInstallDirs();
// The built-in download address and its expected SHA-256 (settings of the build; either may
// be empty in a build that did not set them).
std::string builtinURL();
std::string builtinSHA256();

// The outcome of a resolution.
struct Resolution {
  std::string exe;          // full path of the executable
  std::string dir;          // the directory it was found in
  std::string source;       // "override", "registry", "settings", "env", "server", "system" or "default"
  bool downloaded = false;  // this resolution downloaded and unpacked the archive
  std::string url;          // the download address in use, when the source was an address
};

// How this build looks for a browser, in the words of the settings dialog: where each source
// lives on this system (the remembered-directory record, the environment variable, the install
// directory, the package manager's folders).
struct LookupText {
  std::string order;        // the search order, one sentence
  std::string pathHint;     // what the browser path field does when empty
  std::string urlHint;      // what the download address field does when empty
  std::string pathExample;  // an example directory for that field
  std::string folderExample;  // an example video folder
};
LookupText lookupText(const std::string& workDir, const RegistryPlaces& registry);

// What the remote configuration lookup answers: an address and the archive's SHA-256.
struct ServerURL {
  std::string url;
  std::string sha256;
};

class Resolver {
 public:
  std::string workDir;                         // the install and tool directories lie below it
  std::string override;                        // settings' browserPath: a directory holding the browser
  std::string urlOverride;                     // settings' downloadUrl: an address or a local directory
  std::function<ServerURL()> urlFromServer;    // optional remote lookup
  Logger onLog;                                // optional
  std::function<void(int)> onPct;              // optional, download percent

  // Set by default from the build and the machine; tests replace them.
  std::string defaultURL = builtinURL();
  std::string defaultSHA256 = builtinSHA256();
  std::vector<std::string> systemDirs = standardInstallDirs();
  RegistryPlaces registry = RegistryPlaces::standard();
  std::string caFile;                          // extra CA bundle for downloads (tests)

  Result<Resolution> Resolve(const Ctx& ctx);

  // <workDir>/lib/zaduvovevezu
  std::string InstallDir() const;

  // Downloads url into lib/zaduvovevezu.7z and unpacks it into the install directory. With
  // an expected digest, every address of the chain must be https and the archive must match
  // it before anything is unpacked.
  Status downloadAndExtract(const Ctx& ctx, const std::string& url, const std::string& expectSHA256,
                            bool httpsOnly);

 private:
  // Records dir as the remembered directory; a failed write is logged (the browser found is
  // used all the same); true when it was written.
  bool remember(const std::string& dir);
  void log(const std::string& s) const {
    if (onLog) onLog(s);
  }
  Result<Resolution> resolveLocked(const Ctx& ctx);
  Result<Resolution> fromAddress(const Ctx& ctx, const std::string& url, const std::string& source,
                                 const std::string& sha256);

  std::mutex mu;  // held for the whole of Resolve
};

// The browser executable in dir, or below it at most three directory levels down.
Result<std::string> FindExe(const std::string& dir);
// Makes dir with all parents; the error names the label and the directory.
Status prepareDir(const std::string& dir, const std::string& label);
// Trims white space, brackets and quotes around an address.
std::string cleanURL(const std::string& s);
bool isHTTPURL(const std::string& s);

}  // namespace lanwo::lbrowser
