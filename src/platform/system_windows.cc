#include "platform/system.h"

#include <windows.h>
#include <bcrypt.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>

#include "platform/wide.h"

namespace lanwo::platform {

namespace {

// A known folder of the system (FOLDERID_…), as the program writes paths; empty when unknown.
std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &p) == S_OK && p) out = pathFromWide(p);
  CoTaskMemFree(p);
  return out;
}

// ASCII-only case folding is not enough for Windows paths, but the system's own comparison
// is: CompareStringOrdinal with ignoreCase, as the file system compares names.
bool startsWithFolder(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  auto wp = toWide(path), wf = toWide(folder);
  if (!wp || !wf) return false;
  for (auto* s : {&*wp, &*wf})
    for (auto& c : *s)
      if (c == L'\\') c = L'/';
  while (wf->size() > 1 && wf->back() == L'/') wf->pop_back();
  if (wp->size() < wf->size()) return false;
  if (CompareStringOrdinal(wp->data(), static_cast<int>(wf->size()), wf->data(), static_cast<int>(wf->size()), TRUE) !=
      CSTR_EQUAL)
    return false;
  return wp->size() == wf->size() || (*wp)[wf->size()] == L'/';
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (w) {
    for (int i = 1; i < n; ++i) {
      auto a = fromWide(w[i]);
      args.push_back(a ? *a : std::string());
    }
    LocalFree(w);
    return args;
  }
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

bool runningAsRoot() { return false; }

uint64_t quickRandom() {
  uint64_t v = 0;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    v = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(GetCurrentProcessId()) << 40);
  return v;
}

std::string executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      return pathFromWide(buf);
    }
    if (buf.size() >= kMaxWidePath) return "";
    buf.resize(buf.size() * 2);
  }
}

std::string currentFolder() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return "";
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(n, buf.data());
  if (n == 0 || n >= buf.size()) return "";
  buf.resize(n);
  return pathFromWide(buf);
}

std::string userDataHome() {
  std::string d = knownFolder(FOLDERID_LocalAppData);
  return d.empty() ? currentFolder() : d;
}

bool isSystemProgramFolder(const std::string& dir) {
  for (const auto& id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_Windows})
    if (startsWithFolder(dir, knownFolder(id))) return true;
  return false;
}

bool folderWritable(const std::string& dir) {
  // Access rights on Windows are lists that only the system can weigh (and virtualisation
  // may redirect a write): the answer is a real attempt, a file that deletes itself.
  auto rnd = quickRandom();
  auto w = widePath("probe", dir + "/.lanwo-write-probe-" + std::to_string(rnd));
  if (!w) return false;
  HANDLE h = CreateFileW(w->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

}  // namespace lanwo::platform
