#include "platform/folder.h"

#include "base/text.h"
#include "platform/wide.h"

namespace lanwo::platform {

namespace {

// FILETIME (100 ns since 1601-01-01 UTC) as seconds and nanoseconds since 1970.
void setTime(EntryFacts& f, FILETIME t) {
  constexpr int64_t kEpochDiff = 116444736000000000;  // 1601 -> 1970 in 100 ns units
  int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) - kEpochDiff;
  int64_t sec = ticks / 10000000;
  int64_t rest = ticks % 10000000;
  if (rest < 0) rest += 10000000, sec -= 1;
  f.mtimeSec = sec;
  f.mtimeNsec = static_cast<int32_t>(rest * 100);
}

bool isLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

EntryKind kindOf(DWORD attrs, DWORD reparseTag) {
  // Reparse points other than links (cloud files, deduplicated files) are files or folders
  // as their attributes say.
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(reparseTag)) return EntryKind::Link;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
  return EntryKind::File;
}

Error badName(const std::string& shown) { return Error("open " + shown + ": not a name inside the folder"); }

// The facts of an open handle; kind from its attributes (and reparse tag when not followed).
Result<EntryFacts> handleFacts(HANDLE h, const std::string& shown) {
  EntryFacts f;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    f.kind = EntryKind::Other;
    return f;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return Err(lastSystemError("stat", shown));
  DWORD tag = 0;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO ti{};
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &ti, sizeof ti)) tag = ti.ReparseTag;
  }
  f.kind = kindOf(info.dwFileAttributes, tag);
  f.size = f.kind == EntryKind::File ? static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) : 0;
  setTime(f, info.ftLastWriteTime);
  return f;
}

Result<EntryFacts> facts(const std::string& path, const std::string& shown, bool followLinks) {
  LW_TRY(std::wstring w, widePath("stat", path));
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  OwnedHandle h(CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, flags, nullptr));
  if (!h) return Err(lastSystemError("stat", shown));
  return handleFacts(h.get(), shown);
}

}  // namespace


Result<EntryFacts> pathFacts(const std::string& path, bool followLinks) {
  auto f = facts(path, path, followLinks);
  if (!f && f.error().is<FileMissing>()) return EntryFacts{EntryKind::Missing};
  return f;
}

Result<Folder> Folder::open(const std::string& path) {
  LW_TRY(std::wstring w, widePath("open", path));
  // Reading and writing inside stay shared; deletion does not, so the folder itself is not
  // renamed or removed while it is open.
  OwnedHandle h(CreateFileW(w.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    DWORD e = GetLastError();
    if (e == ERROR_DIRECTORY) return Err(Error::withDetail("open " + path + ": " + systemErrorText(e), NotAFolder{}));
    return Err(systemError("open", path, e));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Err(Error::withDetail("open " + path + ": not a folder", NotAFolder{}));
  std::string reach = finalPathOf(h.get());
  if (reach.empty()) return Err(lastSystemError("open", path));
  if (reach.back() == '/') reach.pop_back();  // a drive's root ("C:/")
  return Folder(reinterpret_cast<intptr_t>(h.release()), path, std::move(reach));
}

Folder& Folder::operator=(Folder&& o) noexcept {
  if (this != &o) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    reach_ = std::move(o.reach_);
    o.handle_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool Folder::validName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<std::vector<FolderEntry>> Folder::list() const {
  LW_TRY(std::wstring pattern, widePath("open", reach_ + "/*"));
  WIN32_FIND_DATAW fd{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  std::vector<FolderEntry> out;
  if (find == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return out;  // nothing at all, not even "."
    return Err(systemError("readdirent", path_, e));
  }
  for (;;) {
    std::wstring_view n = fd.cFileName;
    if (n != L"." && n != L"..") {
      // A name that is not valid UTF-16 has no UTF-8 spelling, so nothing could reach it.
      if (auto name = fromWide(n)) {
        // dwReserved0 holds the reparse tag of a reparse point.
        out.push_back(FolderEntry{std::move(*name), kindOf(fd.dwFileAttributes, fd.dwReserved0)});
      }
    }
    if (!FindNextFileW(find, &fd)) {
      DWORD e = GetLastError();
      FindClose(find);
      if (e == ERROR_NO_MORE_FILES) break;
      return Err(systemError("readdirent", path_, e));
    }
  }
  return out;
}

Result<EntryFacts> Folder::stat(const std::string& name, bool followLinks) const {
  if (!validName(name)) return Err(badName(shown(name)));
  return facts(reach_ + "/" + name, shown(name), followLinks);
}

Result<InFile> Folder::openFile(const std::string& name) const {
  const std::string path = shown(name);
  if (!validName(name)) return Err(badName(path));
  auto f = InFile::open(reach_ + "/" + name);
  if (!f) {
    // Errors name the entry as the caller knows it, not the folder's resolved path.
    std::string msg = f.error().message();
    const std::string joined = reach_ + "/" + name;
    if (auto at = msg.find(joined); at != std::string::npos) msg.replace(at, joined.size(), path);
    return Err(Error(std::move(msg), f.error().detail()));
  }
  f->path_ = path;
  return f;
}

Result<std::string> Folder::readSmallFile(const std::string& name, int64_t maxBytes) const {
  LW_TRY(InFile f, openFile(name));
  return f.readAll(maxBytes);
}

Result<std::string> Folder::readHead(const std::string& name, size_t n, bool) const {
  // Opening checks the kind on Windows at no extra cost.
  LW_TRY(InFile f, openFile(name));
  std::string head(n, '\0');
  LW_TRY(size_t got, f.readFull(head.data(), n));
  head.resize(got);
  return head;
}

std::string lowerName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Runs of valid UTF-8 are mapped by the system a run at a time; ASCII is mapped here, and
  // invalid bytes are kept.
  std::string run;
  auto flush = [&] {
    if (run.empty()) return;
    auto w = toWide(run);
    bool done = false;
    if (w) {
      int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w->data(), static_cast<int>(w->size()), nullptr, 0,
                            nullptr, nullptr, 0);
      if (n > 0) {
        std::wstring lw(static_cast<size_t>(n), L'\0');
        n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w->data(), static_cast<int>(w->size()), lw.data(), n,
                          nullptr, nullptr, 0);
        if (n > 0) {
          lw.resize(static_cast<size_t>(n));
          if (auto back = fromWide(lw)) {
            out += *back;
            done = true;
          }
        }
      }
    }
    if (!done) out += run;
    run.clear();
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      flush();
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      i++;
      continue;
    }
    size_t len;
    char32_t r = decodeRune(s, i, len);
    if (r == 0xFFFD && len == 1) {
      flush();
      out += static_cast<char>(c);  // invalid byte: kept
    } else {
      run.append(s.substr(i, len));
    }
    i += len;
  }
  flush();
  return out;
}

}  // namespace lanwo::platform
