/*
 * Reads a folder and its entries through one descriptor that Folder::open obtains and the Folder
 * owns until it is destroyed or assigned over. Entry calls check the name with validName first,
 * then pass the descriptor and the bare name to the system, while the joined path from shown()
 * serves error texts. list() yields kinds, which a caller can hand back to readHead as
 * listedAsFile to skip a check. pathFacts and lowerName need no open folder.
 */
#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwctype>
#include <locale.h>

#include "base/text.h"

namespace lanwo::platform {

namespace {

EntryKind kindOfMode(mode_t m) {
  if (S_ISREG(m)) return EntryKind::File;
  if (S_ISDIR(m)) return EntryKind::Folder;
  if (S_ISLNK(m)) return EntryKind::Link;
  return EntryKind::Other;
}

EntryFacts factsOf(const struct stat& st) {
  EntryFacts f;
  f.kind = kindOfMode(st.st_mode);
  f.size = static_cast<int64_t>(st.st_size);
  f.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  f.mtimeNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  return f;
}

Error badName(const std::string& shown) { return Error("open " + shown + ": not a name inside the folder"); }

// The UTF-8 locale used for case mapping; nullptr when the C library has none.
locale_t utf8Locale() {
  // Built once, on the first call, and kept for the life of the process. Two spellings are tried
  // because C libraries differ in which one they accept.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

}  // namespace

Result<EntryFacts> pathFacts(const std::string& path, bool followLinks) {
  struct stat st {};
  int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    // ENOTDIR means a component before the end is not a folder, as in "a/b" where "a" is a regular
    // file, so nothing can exist at that path either.
    if (errno == ENOENT || errno == ENOTDIR) return EntryFacts{EntryKind::Missing};
    return Err(osError("stat", path, errno));
  }
  return factsOf(st);
}

Result<Folder> Folder::open(const std::string& path) {
  int fd;
  // O_DIRECTORY makes the kernel refuse anything but a folder with ENOTDIR, so no separate stat is
  // needed and nothing can change between check and open.
  do fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved first, since building the message strings may change errno.
    int e = errno;
    if (e == ENOTDIR) return Err(Error::withDetail("open " + path + ": " + errnoText(e), NotAFolder{}));
    return Err(osError("open", path, e));
  }
  return Folder(fd, path, "");
}

Folder& Folder::operator=(Folder&& o) noexcept {
  if (this != &o) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    reach_ = std::move(o.reach_);
    // -1 marks the source as empty, so its destructor does not close the descriptor now owned
    // here.
    o.handle_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool Folder::validName(std::string_view name) {
  // The system calls take a C string, so a name such as "a\0b" would reach them as "a"; a NUL is
  // therefore refused. A backslash is an ordinary character here.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<std::vector<FolderEntry>> Folder::list() const {
  // fdopendir takes over the descriptor it is given: it gets a duplicate, so this Folder
  // stays usable (the duplicate shares the read position, hence the rewind).
  int dup = ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return Err(osError("open", path_, errno));
  DIR* dp = ::fdopendir(dup);
  if (!dp) {
    int e = errno;
    ::close(dup);
    return Err(osError("open", path_, e));
  }
  ::rewinddir(dp);
  // Closes the stream, and with it the duplicate descriptor, on every return below; handle_ is
  // untouched.
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dp};
  std::vector<FolderEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells them apart. On failure the entries gathered so far are dropped.
    errno = 0;
    struct dirent* de = ::readdir(dp);
    if (!de) {
      if (errno != 0) return Err(osError("readdirent", path_, errno));
      break;
    }
    std::string_view n = de->d_name;
    if (n == "." || n == "..") continue;
    EntryKind kind;
    switch (de->d_type) {
      case DT_REG: kind = EntryKind::File; break;
      case DT_DIR: kind = EntryKind::Folder; break;
      case DT_LNK: kind = EntryKind::Link; break;
      // Some file systems do not fill in d_type. If the lookup fails too, for example because the
      // entry has just been removed, it stays in the list as Unknown.
      case DT_UNKNOWN: {
        struct stat st {};
        kind = ::fstatat(static_cast<int>(handle_), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kindOfMode(st.st_mode)
                                                                                               : EntryKind::Unknown;
        break;
      }
      default: kind = EntryKind::Other; break;
    }
    out.push_back(FolderEntry{std::string(n), kind});
  }
  return out;
}

Result<EntryFacts> Folder::stat(const std::string& name, bool followLinks) const {
  if (!validName(name)) return Err(badName(shown(name)));
  struct stat st {};
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return Err(osError("stat", shown(name), errno));
  return factsOf(st);
}

Result<InFile> Folder::openFile(const std::string& name) const {
  const std::string path = shown(name);
  if (!validName(name)) return Err(badName(path));
  return InFile::openRelative(static_cast<int>(handle_), name, path);
}

Result<std::string> Folder::readSmallFile(const std::string& name, int64_t maxBytes) const {
  LW_TRY(InFile f, openFile(name));
  return f.readAll(maxBytes);
}

Result<std::string> Folder::readHead(const std::string& name, size_t n, bool listedAsFile) const {
  if (!listedAsFile) {
    LW_TRY(InFile f, openFile(name));
    std::string head(n, '\0');
    LW_TRY(size_t got, f.readFull(head.data(), n));
    // A 5-byte file read with n = 16 leaves got = 5, so the zero padding is cut off.
    head.resize(got);
    return head;
  }
  const std::string path = shown(name);
  if (!validName(name)) return Err(badName(path));
  // Opened without a stat: non-blocking, so should the entry have become a FIFO since the
  // listing, the read ends at once instead of waiting for a writer.
  int fd;
  do fd = ::openat(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(osError("open", path, errno));
  InFile f(fd, path);
  std::string head(n, '\0');
  ssize_t got;
  do got = ::read(fd, head.data(), n);
  while (got < 0 && errno == EINTR);
  if (got < 0) return Err(osError("read", path, errno));
  head.resize(static_cast<size_t>(got));
  return head;
}

std::string lowerName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  locale_t loc = utf8Locale();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // ASCII is mapped by hand, so it gives the same result even when no locale was found.
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      i++;
      continue;
    }
    size_t len;
    char32_t r = decodeRune(s, i, len);
    // A genuine U+FFFD in the input takes three bytes, so the length separates it from an
    // undecodable byte.
    if (r == 0xFFFD && len == 1) {
      out += static_cast<char>(c);  // invalid byte: kept
    } else if (loc) {
      // "É" (C3 89) decodes to U+00C9, maps to U+00E9 and is appended as C3 A9. The lower-case
      // form may take a different number of bytes than the original.
      appendRune(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc)));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace lanwo::platform
