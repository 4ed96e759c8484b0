#include "platform/files.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "base/crypto.h"
#include "platform/wide.h"

namespace lanwo::platform {

std::string errnoText(int err) {
  char buf[256];
  std::string reason = strerror_s(buf, sizeof buf, err) == 0 ? buf : "error " + std::to_string(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

Result<InFile> InFile::open(const std::string& path) {
  LW_TRY(std::wstring wpath, widePath("open", path));
  // Sharing reading, writing and deletion: a reader never stops a save from renaming over
  // the file. FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is refused as
  // "not a regular file" rather than with "access denied". Opening a pipe or a device does
  // not wait (a busy pipe fails at once), and the handle is not inherited by children.
  OwnedHandle h(CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return Err(lastSystemError("open", path));
  if (GetFileType(h.get()) != FILE_TYPE_DISK)
    return Err(Error::withDetail("open " + path + ": not a regular file", NotRegularFile{}));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return Err(lastSystemError("stat", path));
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    return Err(Error::withDetail("open " + path + ": not a regular file", NotRegularFile{}));
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return Err(osError("open", path, errno));
  h.release();  // the descriptor owns the handle now
  return InFile(fd, path);
}

InFile& InFile::operator=(InFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) _close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

InFile::~InFile() {
  if (fd_ >= 0) _close(fd_);
}

Result<int64_t> InFile::size() const {
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), &n)) return Err(lastSystemError("stat", path_));
  return static_cast<int64_t>(n.QuadPart);
}

Result<EntryFacts> InFile::info() const {
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), &bi))
    return Err(lastSystemError("stat", path_));
  // FILETIME: 100 ns since 1601-01-01.
  constexpr int64_t kEpochDiff = 11644473600LL;
  const int64_t t = (static_cast<int64_t>(bi.ftLastWriteTime.dwHighDateTime) << 32) | bi.ftLastWriteTime.dwLowDateTime;
  EntryFacts i;
  i.kind = EntryKind::File;
  i.size = (static_cast<int64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow;
  i.mtimeSec = t / 10000000 - kEpochDiff;
  i.mtimeNsec = static_cast<int32_t>((t % 10000000) * 100);
  return i;
}

Result<size_t> InFile::readFull(char* buf, size_t n) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  size_t got = 0;
  while (got < n) {
    DWORD part = n - got > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n - got);
    DWORD r = 0;
    if (!ReadFile(h, buf + got, part, &r, nullptr)) return Err(lastSystemError("read", path_));
    if (r == 0) break;
    got += r;
  }
  return got;
}

namespace {

// Saves and whole-file reads of one path in this process take turns at the moment of the
// rename. Where the rename cannot replace a file that is open (the classic rename of older
// Windows and of file systems other than NTFS: ERROR_ACCESS_DENIED while any handle is open
// on the target), readers of the program's own files reading in a loop would otherwise keep
// a save from ever finding the file closed. Paths share one of a fixed set of locks, chosen
// by the full path in lower case (Windows names ignore letter case).
SRWLOCK& pathLock(const std::wstring& wpath) {
  static SRWLOCK locks[64] = {};
  std::wstring full(wpath.size() + MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(wpath.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  full.resize(n < full.size() ? n : 0);
  if (full.empty()) full = wpath;
  size_t h = 1469598103934665603ull;
  for (wchar_t c : full) {
    if (c == L'/') c = L'\\';
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    h = (h ^ static_cast<size_t>(c)) * 1099511628211ull;
  }
  return locks[h % 64];
}

// A fresh suffix of six letters and digits for a temporary file's name.
std::string randomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(6, 'x');
  auto bytes = randomBytes(6);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char b = bytes ? static_cast<unsigned char>((*bytes)[i])
                            : static_cast<unsigned char>((GetTickCount64() >> (i * 5)) + GetCurrentThreadId() + i);
    out[i] = kChars[b % (sizeof kChars - 1)];
  }
  return out;
}

bool isFolder(const std::wstring& wpath) {
  DWORD a = GetFileAttributesW(wpath.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Runs the move until it succeeds or fails for good. While another handle has the target
// open (a reader without delete sharing, an antivirus scanner, or another save's move in
// flight) Windows refuses with ERROR_ACCESS_DENIED or ERROR_SHARING_VIOLATION: that is tried
// again, with growing pauses, for a few seconds at most. A folder in the way is refused at
// once (it is never going to be replaced by a file).
DWORD moveWithRetry(const std::wstring& from, const std::wstring& to, DWORD flags) {
  DWORD pause = 1;
  for (DWORD waited = 0;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return ERROR_SUCCESS;
    DWORD e = GetLastError();
    if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || waited >= 5000 || isFolder(to)) return e;
    Sleep(pause);
    waited += pause;
    pause = pause < 50 ? pause * 2 : 50;
  }
}

// The NT form of a path ("\??\C:\dir\name", "\??\UNC\server\share\name"), which a rename
// through the handle takes: absolute, "\" separators, "." and ".." resolved.
std::wstring ntPath(const std::wstring& wpath) {
  std::wstring w = wpath;
  if (w.starts_with(L"\\\\?\\")) return L"\\??\\" + w.substr(4);
  std::wstring full(w.size() + MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return L"";
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n + 1);
  }
  if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\') return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// Renames the open file h over target the way POSIX rename does (Windows 10 1709 and later on
// NTFS): the name is replaced even while other handles (readers sharing deletion) have the
// old file open, which the classic rename refuses. Answers the error, ERROR_SUCCESS when done.
DWORD posixRename(HANDLE h, const std::wstring& target) {
  std::wstring nt = ntPath(target);
  if (nt.empty()) return GetLastError();
  const size_t bytes = sizeof(FILE_RENAME_INFO) + nt.size() * sizeof(wchar_t);
  std::string buf(bytes, '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nt.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, nt.data(), nt.size() * sizeof(wchar_t));
  // FileRenameInfoEx (22); mingw-w64 declares it only for a later _WIN32_WINNT than ours.
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  if (SetFileInformationByHandle(h, kRenameInfoEx, info, static_cast<DWORD>(bytes))) return ERROR_SUCCESS;
  return GetLastError();
}

}  // namespace

Result<std::string> readSmallFile(const std::string& path, int64_t maxBytes) {
  LW_TRY(std::wstring wpath, widePath("open", path));
  SRWLOCK& lock = pathLock(wpath);
  AcquireSRWLockShared(&lock);
  auto text = [&]() -> Result<std::string> {
    LW_TRY(InFile f, InFile::open(path));
    return f.readAll(maxBytes);
  }();
  ReleaseSRWLockShared(&lock);
  return text;
}

Status saveFile(const std::string& path, std::string_view data, FileMode) {
  // FileMode: see files.h; the file takes the access of the folder it is saved in.
  LW_TRY(std::wstring wpath, widePath("open", path));
  // Each save writes its own temporary file beside the target: two saves of one path at the
  // same time must not write into one shared name and move a mix of both into place.
  std::string tmp;
  std::wstring wtmp;
  OwnedHandle h;
  for (int attempt = 0;; ++attempt) {
    tmp = path + ".tmp-" + randomSuffix();
    LW_TRY(wtmp, widePath("open", tmp));
    h.reset(CreateFileW(wtmp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) break;
    DWORD e = GetLastError();
    if ((e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) || attempt >= 100) return Err(systemError("open", path + ".tmp", e));
  }
  auto fail = [&](std::string_view op, DWORD e) -> Status {
    h.reset();
    DeleteFileW(wtmp.c_str());
    return Err(systemError(op, tmp, e));
  };
  size_t off = 0;
  while (off < data.size()) {
    DWORD part = data.size() - off > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size() - off);
    DWORD n = 0;
    if (!WriteFile(h.get(), data.data() + off, part, &n, nullptr)) return fail("write", GetLastError());
    off += n;
  }
  if (!FlushFileBuffers(h.get())) return fail("sync", GetLastError());
  // First the rename through the handle with POSIX semantics; then flushing the file again
  // commits the file system's log, which holds the rename (what flushing the folder does on
  // Linux).
  SRWLOCK& lock = pathLock(wpath);
  AcquireSRWLockExclusive(&lock);
  DWORD e = posixRename(h.get(), wpath);
  if (e == ERROR_SUCCESS) {
    ReleaseSRWLockExclusive(&lock);
    FlushFileBuffers(h.get());
    h.reset();
    return {};
  }
  if (!CloseHandle(h.release())) {
    ReleaseSRWLockExclusive(&lock);
    return fail("close", GetLastError());
  }
  // Where that rename is not available (older Windows, other file systems), or refused, the
  // classic move. MOVEFILE_WRITE_THROUGH: the call returns once the move is on disk.
  e = moveWithRetry(wtmp, wpath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  ReleaseSRWLockExclusive(&lock);
  if (e != ERROR_SUCCESS) {
    DeleteFileW(wtmp.c_str());
    return Err(Error("rename " + tmp + " " + path + ": " + systemErrorText(e)));
  }
  return {};
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  LW_TRY(std::wstring wfrom, widePath("rename", from));
  LW_TRY(std::wstring wto, widePath("rename", to));
  if (MoveFileExW(wfrom.c_str(), wto.c_str(), 0)) return {};
  DWORD e = GetLastError();
  std::string msg = "rename " + from + " " + to + ": " + systemErrorText(e);
  if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return Err(Error::withDetail(std::move(msg), FileExists{}));
  return Err(Error(std::move(msg)));
}

std::string realPath(const std::string& path) {
  auto wpath = widePath("open", path);
  if (!wpath) return "";
  // No access asked for: only the name is wanted, so a file open elsewhere without sharing
  // resolves too. BACKUP_SEMANTICS opens folders.
  OwnedHandle h(CreateFileW(wpath->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return "";
  return finalPathOf(h.get());
}

std::string openedPath(int fd) {
  intptr_t h = _get_osfhandle(fd);
  if (h == -1 || h == -2) return "";
  return finalPathOf(reinterpret_cast<HANDLE>(h));
}

namespace {

// How many units at the start of a path name its root, which is never made: "C:\" (3),
// "C:" (2), "\" (1), "\\server\share\" and the "\\?\" forms of these.
size_t rootLength(const std::wstring& w) {
  auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  size_t i = 0;
  bool unc = false;
  if (w.starts_with(L"\\\\?\\UNC\\")) i = 8, unc = true;
  else if (w.starts_with(L"\\\\?\\")) i = 4;
  else if (w.size() >= 2 && sep(w[0]) && sep(w[1])) i = 2, unc = true;
  if (unc) {
    // server and share
    for (int part = 0; part < 2; ++part) {
      while (i < w.size() && !sep(w[i])) ++i;
      if (i < w.size()) ++i;
    }
    return i;
  }
  if (w.size() >= i + 2 && w[i + 1] == L':') {
    i += 2;
    if (i < w.size() && sep(w[i])) ++i;
    return i;
  }
  if (i < w.size() && sep(w[i])) ++i;
  return i;
}

}  // namespace

Status makeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  LW_TRY(std::wstring w, widePath("mkdir", dir));
  if (isFolder(w)) return {};
  // Each folder from the root on, made where missing.
  size_t i = rootLength(w);
  while (i <= w.size()) {
    size_t end = w.find_first_of(L"\\/", i);
    if (end == std::wstring::npos) end = w.size();
    if (end > i) {
      std::wstring part = w.substr(0, end);
      if (!CreateDirectoryW(part.c_str(), nullptr)) {
        DWORD e = GetLastError();
        if (e != ERROR_ALREADY_EXISTS || !isFolder(part)) return Err(systemError("mkdir", dir, e));
      }
    }
    i = end + 1;
  }
  return {};
}

}  // namespace lanwo::platform
