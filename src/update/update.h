// The update check: fetching the release index, telling the user's texts apart, and the
// download of a newer release into a folder of its own.
//
// The release service's address and the product ID are build settings; the environment
// variable LANWO_UPDATE_BASE, read once, replaces the address (tests and demonstrations run
// a local index server). Addresses the built-in service leads to are followed only over
// HTTPS; the downloaded file is saved, never run.
//
// Thread-safety: every function may run on any thread; none keeps state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "update/changelog.h"

namespace lanwo::update {

inline constexpr int64_t kMaxIndexBytes = 1048576;
inline constexpr int64_t kMinDownloadBytes = 1048576;    // this size or less is not a release
inline constexpr int64_t kMaxDownloadBytes = 536870912;  // more is refused
inline constexpr Duration kIndexTimeout = std::chrono::seconds(10);
inline constexpr Duration kDownloadTimeout = std::chrono::minutes(30);
inline constexpr Duration kCheckDelay = std::chrono::seconds(6);

struct Config {
  std::string base;       // release service address, no trailing slash; empty: no service
  std::string product;    // product ID
  std::string current;    // the running version
  bool httpsOnly = true;  // false only when the address was replaced from the environment
  std::string caFile;     // extra CA bundle (tests with their own certificate)
};

// The build's release service and product, with LANWO_UPDATE_BASE in place of the address
// when set (then plain http is accepted too).
Config defaultConfig(const std::string& currentVersion);

// {base}/{product}/index.json
std::string indexURL(const Config& cfg);

// Fetches and reads the index; never fails: a failure is in Error (a text for the user),
// with both versions the running one and no update.
Changelog FetchChangelog(const Ctx& ctx, const Config& cfg);

// The background check: waits delay (kCheckDelay in the product), fetches the index, and
// calls onUpdate only when the check worked and names a newer version. Returns when done or
// when ctx ends.
void checkUpdate(const Ctx& ctx, const Config& cfg, Duration delay, const std::function<void(const Changelog&)>& onUpdate);

// A failure text as the user sees it: technical texts (addresses, transport words, the
// service's own address or host) become one of two plain sentences.
std::string UserError(const std::string& text, const Config& cfg);

// The release notes of the prompt: the lines of the latest version's entries (and of the
// first entry when none matches), at least 12 lines stop the walk.
std::string releaseNotes(const Changelog& cl);
// The prompt's text.
std::string promptText(const Changelog& cl);

struct DownloadOptions {
  std::string exePath;     // the running executable (never overwritten)
  std::string targetDir;   // where the file goes, made when missing (<data>/updates in the product)
  // Bytes so far and the total (-1 when unknown); called from the transfer.
  std::function<void(int64_t done, int64_t total)> progress;
  // How often a transfer that broke after receiving bytes is resumed where it stopped.
  int maxResumes = 5;
  Duration timeout = kDownloadTimeout;
};

// The file name a download address gives (see DownloadUpdate): a plain base name (no
// separators, colons or control bytes, no leading dot, no trailing dot or space), never the
// executable's own name. An address that names no file gives this system's release file
// name (platform::releaseFileName), a name without an extension gets the release file's.
std::string downloadFileName(const std::string& url, const std::string& latest, const Config& cfg,
                             const std::string& targetDir, const std::string& exePath);

// What the user is told once the release is saved at path: where it is and how to install it.
std::string downloadedText(const std::string& path);

// Downloads the release into "<name>.part" in the target folder and renames it to its name
// only when complete and of plausible size; a broken transfer is resumed with a range
// request (If-Range: the same file or nothing). Every failure deletes the part file. The
// rename never replaces an existing file: when the name is taken, the first free one of
// "<stem> (2)<ext>" … "<stem> (99)<ext>" is used, else the download fails. The saved file's
// path.
Result<std::string> DownloadUpdate(const Ctx& ctx, const Config& cfg, const DownloadOptions& opts,
                                   const std::string& url, const std::string& latest);

}  // namespace lanwo::update
