/*
 * Answers questions about the process and its folders from the kernel, the environment and the
 * file system. Failures come back as empty strings or fallback values, not as exceptions.
 */
#include "platform/system.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "base/text.h"

namespace lanwo::platform {

namespace fs = std::filesystem;

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

bool runningAsRoot() { return geteuid() == 0; }

uint64_t quickRandom() {
  uint64_t v = 0;
  // GRND_NONBLOCK makes the call fail instead of waiting while the random source is not ready. The
  // fallback shifts the process id to bit 40, so processes reading the same clock value still
  // differ.
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v))
    v = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(::getpid()) << 40);
  return v;
}

std::string executablePath() {
  // Passing an error_code selects the overload that reports failure without throwing.
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string currentFolder() {
  std::error_code ec;
  auto p = fs::current_path(ec);
  return ec ? std::string() : p.string();
}

std::string userDataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as if unset.
  if (xdg && *xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  // Without HOME the result is ./.local/share, relative to the current folder.
  std::string h = home && *home ? home : ".";
  return (fs::path(h) / ".local" / "share").string();
}

bool isSystemProgramFolder(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return endsWith(d, "/usr/bin") || endsWith(d, "/usr/local/bin") || endsWith(d, "/usr/games") || startsWith(d, "/usr/");
}

bool folderWritable(const std::string& dir) { return ::access(dir.c_str(), W_OK) == 0; }

}  // namespace lanwo::platform
