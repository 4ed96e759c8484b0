// Temporary folders and whole-file helpers shared by every test program.
#pragma once

#ifndef _WIN32
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lanwo::testing {

// A path for std::filesystem from the program's UTF-8 text (on Windows a std::string path
// would be read in the ANSI code page).
inline std::filesystem::path fsPath(const std::string& utf8) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return std::filesystem::path(utf8);
#endif
}
// And back: UTF-8 with "/" separators, as the program writes paths.
inline std::string utf8Path(const std::filesystem::path& p) {
#ifdef _WIN32
  std::u8string u = p.generic_u8string();
  return std::string(u.begin(), u.end());
#else
  return p.generic_string();
#endif
}

// A fresh folder under the system's temporary folder (/tmp on Linux), removed with everything
// in it at the end (permissions a test took away are given back first).
class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    std::random_device rd;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int i = 0; path_.empty(); ++i) {
      if (i == 100) throw std::runtime_error("cannot make a temporary folder");
      std::filesystem::path p = base / ("lanwo-test-" + std::to_string(rd() % 100000000));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) path_ = utf8Path(p);
    }
#else
    char tmpl[] = "/tmp/lanwo-test-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
#endif
  }
  ~TempDir() {
    std::error_code ec;
#ifndef _WIN32
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(path_.c_str(), 0755);
#endif
    std::filesystem::remove_all(fsPath(path_), ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // A name inside the folder.
  std::string sub(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return sub(name); }

 private:
  std::string path_;
};

// Writes the whole file, making its folder first.
inline void writeFile(const std::string& path, const std::string& data) {
  auto parent = fsPath(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream f(fsPath(path), std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// The whole file; "" when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether this system's files can have the name (Windows refuses control characters and
// <>:"|?* in names; Linux takes every byte but "/" and NUL).
inline bool nameAllowedHere(std::string_view name) {
#ifdef _WIN32
  for (unsigned char c : name)
    if (c < 0x20 || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos) return false;
#else
  (void)name;
#endif
  return true;
}

// Makes a symbolic link at `at` to `target`; false where this process may not make links
// (Windows without the right, Wine); a failure on Linux throws.
inline bool makeLink(const std::string& target, const std::string& at) {
  std::error_code ec;
  std::filesystem::create_symlink(fsPath(target), fsPath(at), ec);
#ifdef _WIN32
  return !ec;
#else
  if (ec) throw std::runtime_error("symlink " + at + ": " + ec.message());
  return true;
#endif
}

// The names in dir (not below it) of temporary files a save leaves behind when it fails to
// clean up: "<name>.tmp" or "<name>.tmp-XXXXXX".
inline std::vector<std::string> tempLeftovers(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fsPath(dir), ec)) {
    std::string n = utf8Path(e.path().filename());
    if (n.ends_with(".tmp") || n.find(".tmp-") != std::string::npos) out.push_back(n);
  }
  return out;
}

// While alive, writing a byte to any regular file fails in this process (EFBIG): the file
// size limit is 0 and SIGXFSZ is ignored. A real failing write that works for root too
// (taking away a folder's write permission does not stop root). Meant for one-threaded tests:
// the limit holds for the whole process.
#ifndef _WIN32
class FileWritesFail {
 public:
  FileWritesFail() {
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) throw std::runtime_error("getrlimit failed");
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    if (::sigaction(SIGXFSZ, &ign, &oldAction_) != 0) throw std::runtime_error("sigaction failed");
    struct rlimit zero = old_;
    zero.rlim_cur = 0;
    if (::setrlimit(RLIMIT_FSIZE, &zero) != 0) throw std::runtime_error("setrlimit failed");
  }
  ~FileWritesFail() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::sigaction(SIGXFSZ, &oldAction_, nullptr);
  }
  FileWritesFail(const FileWritesFail&) = delete;
  FileWritesFail& operator=(const FileWritesFail&) = delete;

 private:
  struct rlimit old_ {};
  struct sigaction oldAction_ {};
};
#endif

}  // namespace lanwo::testing
