/*
 * Makes, writes, renames and removes files with Win32 calls, turning UTF-8 paths into UTF-16
 * first. For OutFile and AppendFile, CreateFileW gives a handle that crtFd wraps in a C runtime
 * descriptor; from then on the descriptor owns the handle, and _close closes both. Their writes go
 * through writeAllTo, which asks the descriptor for its handle and calls WriteFile itself. In both
 * classes an fd_ of -1 means that nothing is held, as after a move.
 */
#include "platform/file_ops.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/folder.h"
#include "platform/wide.h"

namespace lanwo::platform {

namespace {

// A C-runtime descriptor for a handle we own; the handle is closed on failure.
Result<int> crtFd(OwnedHandle h, int flags, const std::string& path) {
  // _O_BINARY keeps the C runtime from turning "\n" into "\r\n" for whoever writes through the
  // descriptor; writeAllTo goes past that layer.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), flags | _O_BINARY);
  if (fd < 0) return Err("open " + path + ": no file descriptor left");
  // Only after success: the descriptor owns the handle now, and h would close it a second time. On
  // the failure return above, h still owns it and closes it.
  h.release();
  return fd;
}

// Returns Ok only when all n bytes are taken; after an error, the part already written stays in
// the file.
Status writeAllTo(int fd, const char* data, size_t n, const std::string& path) {
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  while (n > 0) {
    DWORD put = 0;
    // WriteFile counts in 32 bits, so a large size must be split before the cast: 2.5 GiB goes out
    // as 1, 1 and 0.5 GiB.
    DWORD part = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    if (!WriteFile(h, data, part, &put, nullptr)) return Err(lastSystemError("write", path));
    // Success with nothing written would otherwise repeat this loop forever.
    if (put == 0) return Err("write " + path + ": nothing written");
    data += put;
    n -= put;
  }
  return Ok();
}

}  // namespace

Status createNewFile(const std::string& path) {
  LW_TRY(std::wstring w, widePath("create", path));
  // CREATE_NEW fails on anything that is there, a link included.
  OwnedHandle h(CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    // Read at once, since a later system call may replace the last error.
    DWORD e = GetLastError();
    // Either code means that the name is taken; the FileExists detail lets callers tell this from
    // other failures.
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS)
      return Err(Error::withDetail("create " + path + ": " + systemErrorText(e), FileExists{}));
    return Err(systemError("create", path, e));
  }
  return Ok();
}

Status removeFile(const std::string& path) {
  LW_TRY(std::wstring w, widePath("remove", path));
  if (!DeleteFileW(w.c_str())) {
    DWORD e = GetLastError();
    // The file itself is missing, or a folder on the way to it; both count as removed.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return Ok();
    return Err(systemError("remove", path, e));
  }
  return Ok();
}

Status removeTree(const std::string& path) {
  LW_TRY(std::wstring w, widePath("remove", path));
  std::error_code ec;
  // Built from the wide string, because a narrow one may be read in the system's code page instead
  // of as UTF-8.
  std::filesystem::remove_all(std::filesystem::path(w), ec);
  // message() takes the text from the code's own category, whereas osError would read the number
  // as an errno.
  if (ec && ec != std::errc::no_such_file_or_directory) return Err("remove " + path + ": " + ec.message());
  return Ok();
}

Status makePrivateFolder(const std::string& path) {
  // A folder inherits its parent's access list; the user's temporary and data folders are
  // the user's alone.
  LW_TRY(std::wstring w, widePath("mkdir", path));
  // Fails when the name is taken, which lets makeTempFolder draw another.
  if (!CreateDirectoryW(w.c_str(), nullptr)) return Err(lastSystemError("mkdir", path));
  return Ok();
}

std::string tempFolder() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  // On success n leaves out the terminator, so MAX_PATH + 1 is the longest answer that fits in
  // buf; a larger n is the size that would have been needed.
  if (n == 0 || n > MAX_PATH + 1) return "";
  // The system's answer ends in a separator, which the loop drops: "C:/Temp/" becomes "C:/Temp".
  // "C:/" has 3 characters and keeps its slash, since "C:" alone means the current folder on that
  // drive.
  std::string p = pathFromWide(std::wstring_view(buf, n));
  while (p.size() > 3 && p.back() == '/') p.pop_back();
  return p;
}

std::string absolutePath(const std::string& path) {
  auto w = toWide(path);
  if (!w || w->empty()) return path;
  // Asked with no buffer, the call gives the size with the terminator; the second call gives the
  // length without it. For "C:\a" that is 5, then 4, and the resize drops the spare unit.
  DWORD n = GetFullPathNameW(w->c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring abs(n, L'\0');
  n = GetFullPathNameW(w->c_str(), n, abs.data(), nullptr);
  // The current folder can change between the two calls and make the result longer than the
  // buffer; path is then returned as it came.
  if (n == 0 || n >= abs.size()) return path;
  abs.resize(n);
  std::string out = pathFromWide(abs);
  return out.empty() ? path : out;
}

Status renameReplace(const std::string& from, const std::string& to) {
  LW_TRY(std::wstring wf, widePath("rename", from));
  LW_TRY(std::wstring wt, widePath("rename", to));
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of becoming a copy.
  // Write-through returns once the move is on disk.
  if (!MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Err(Error("rename " + from + " " + to + ": " + systemErrorText(GetLastError())));
  return Ok();
}

Result<OutFile> OutFile::create(const std::string& path) {
  LW_TRY(std::wstring w, widePath("open", path));
  // A link in place of the file is refused rather than followed.
  if (auto i = pathFacts(path, false); i && i->kind == EntryKind::Link)
    return Err("open " + path + ": a link is in its place");
  // While the file is open, others may read, rename or delete it, but not open it for writing.
  OwnedHandle h(CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return Err(lastSystemError("open", path));
  LW_TRY(int fd, crtFd(std::move(h), _O_WRONLY, path));
  return OutFile(fd, path);
}

OutFile& OutFile::operator=(OutFile&& o) noexcept {
  if (this != &o) {
    // _close also closes the handle under the descriptor, so there is no separate CloseHandle.
    if (fd_ >= 0) _close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

OutFile::~OutFile() {
  if (fd_ >= 0) _close(fd_);
}

Status OutFile::write(const char* data, size_t n) {
  if (fd_ < 0) return Err("write " + path_ + ": file closed");
  return writeAllTo(fd_, data, n, path_);
}

Status OutFile::restart() {
  if (fd_ < 0) return Err("truncate " + path_ + ": file closed");
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  LARGE_INTEGER zero{};
  // SetEndOfFile cuts at the current position, so the pointer must go to the start first. The next
  // WriteFile then begins at 0 as well.
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return Err(lastSystemError("truncate", path_));
  return Ok();
}

Status OutFile::close() {
  if (fd_ < 0) return Ok();
  int fd = fd_;
  // Cleared first, so neither a second close nor the destructor touches the descriptor again.
  fd_ = -1;
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // A write the system kept for later fails here, where it can still be reported.
  bool flushed = FlushFileBuffers(h) != 0;
  // Saved before _close, which may replace the last error; the descriptor is closed whether or not
  // the flush worked.
  DWORD e = flushed ? 0 : GetLastError();
  _close(fd);
  if (!flushed) return Err(systemError("close", path_, e));
  return Ok();
}

Result<AppendFile> AppendFile::open(const std::string& path) {
  LW_TRY(std::wstring w, widePath("open", path));
  // With FILE_APPEND_DATA but not FILE_WRITE_DATA, the system itself puts each write at the end of
  // the file. This matters because writeAllTo bypasses the C runtime, where _O_APPEND would act.
  OwnedHandle h(CreateFileW(w.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return Err(lastSystemError("open", path));
  LW_TRY(int fd, crtFd(std::move(h), _O_WRONLY | _O_APPEND, path));
  return AppendFile(fd);
}

Result<AppendFile> AppendFile::nullDevice() {
  // NUL is a device that is already there, so it is opened with OPEN_EXISTING and never made.
  OwnedHandle h(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return Err(lastSystemError("open", "NUL"));
  LW_TRY(int fd, crtFd(std::move(h), _O_WRONLY, "NUL"));
  return AppendFile(fd);
}

AppendFile& AppendFile::operator=(AppendFile&& o) noexcept {
  if (this != &o) {
    // Closes the log held until now before taking over the other; the self-check keeps a self-move
    // from closing its own descriptor.
    if (fd_ >= 0) _close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) _close(fd_);
}

// AppendFile keeps no path, so errors say "log". Data above 1 GiB goes out as more than one
// append.
Status AppendFile::write(std::string_view data) { return writeAllTo(fd_, data.data(), data.size(), "log"); }

}  // namespace lanwo::platform
