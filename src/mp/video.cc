#include "mp/video.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/files.h"
#include "platform/folder.h"

namespace lanwo::mp {

namespace {

constexpr std::string_view kVideoExts[] = {".mp4", ".mov", ".m4v", ".flv", ".f4v", ".mkv", ".avi", ".wmv"};
constexpr std::string_view kCoverExts[] = {".jpg", ".jpeg", ".png"};
constexpr std::string_view kMetaExt = ".txt";

std::u32string toRunes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    out.push_back(decodeRune(s, i, len));
    i += len;
  }
  return out;
}

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool naturalLessRunes(const std::u32string& a, const std::u32string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca = a[i], cb = b[j];
    if (!isDigit(ca) || !isDigit(cb)) {
      if (ca != cb) return ca < cb;
      i++, j++;
      continue;
    }
    size_t ea = i, eb = j;
    while (ea < a.size() && isDigit(a[ea])) ea++;
    while (eb < b.size() && isDigit(b[eb])) eb++;
    size_t za = i, zb = j;
    while (za < ea && a[za] == U'0') za++;
    while (zb < eb && b[zb] == U'0') zb++;
    size_t la = ea - za, lb = eb - zb;
    if (la != lb) return la < lb;
    for (size_t k = 0; k < la; k++)
      if (a[za + k] != b[zb + k]) return a[za + k] < b[zb + k];
    i = ea, j = eb;
  }
  return a.size() < b.size();
}

// Extension of a file name: from the last "." to the end, or empty.
std::string_view extOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool isVideoExt(std::string_view ext) {
  if (ext.size() != 4) return false;
  for (auto e : kVideoExts)
    if (equalFoldASCII(ext, e)) return true;
  return false;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string p(dir);
  p += '/';
  p += name;
  return cleanPath(p);
}

// Sidecars are small texts; anything larger is not one.
constexpr int64_t kMaxSidecarBytes = 16 << 20;

// Stable merge sort. Natural order is not a strict weak order for every set of titles
// ("a01", "a1b", "a1c"), so the sort must stay well-behaved under any deterministic
// comparison; a plain merge sort does.
template <class T, class Less>
void stableSortBy(std::vector<T>& v, Less less) {
  const size_t n = v.size();
  if (n < 2) return;
  std::vector<T> buf(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buf[k++] = less(v[j], v[i]) ? std::move(v[j++]) : std::move(v[i++]);
      while (i < mid) buf[k++] = std::move(v[i++]);
      while (j < hi) buf[k++] = std::move(v[j++]);
    }
    v.swap(buf);
  }
}

// What the leading bytes of an image file look like. The console takes JPEG and PNG covers.
bool isImageMagic(std::string_view head) {
  static constexpr unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF};
  static constexpr unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  auto starts = [&](const unsigned char* m, size_t n) {
    return head.size() >= n && std::memcmp(head.data(), m, n) == 0;
  };
  return starts(kJpeg, sizeof kJpeg) || starts(kPng, sizeof kPng);
}

using platform::EntryKind;
using platform::FolderEntry;

// True when the entry of the open folder is a non-empty regular file that starts like an
// image. Opening never blocks on a FIFO. A scan checks thousands of covers: an entry the
// listing already calls a regular file is opened and read without a stat.
bool isImageFileIn(const platform::Folder& folder, const FolderEntry& e) {
  auto head = folder.readHead(e.name, 8, e.kind == EntryKind::File);
  return head && !head->empty() && isImageMagic(*head);
}

}  // namespace

std::string lowerText(std::string_view s) { return platform::lowerName(s); }

bool naturalLess(std::string_view a, std::string_view b) { return naturalLessRunes(toRunes(a), toRunes(b)); }

MetaLine splitMetaLine(std::string_view line) {
  for (std::string_view sep : {std::string_view("："), std::string_view(":")}) {
    size_t pos = line.find(sep);
    if (pos == std::string_view::npos || pos < 1 || pos > 8) continue;
    std::string key = lowerText(trimSpace(line.substr(0, pos)));
    if (key.empty()) continue;
    return MetaLine{true, std::move(key), trimSpace(line.substr(pos + sep.size()))};
  }
  return MetaLine{};
}

VideoMeta parseVideoMeta(std::string text) {
  if (text.size() > 2 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    text.erase(0, 3);
  // CR LF, then lone CR, become LF.
  std::string norm;
  norm.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r') {
      norm += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') i++;
    } else {
      norm += text[i];
    }
  }
  VideoMeta m;
  std::vector<std::string> free;
  size_t start = 0;
  while (start <= norm.size()) {
    size_t end = norm.find('\n', start);
    if (end == std::string::npos) end = norm.size();
    std::string line = trimSpace(std::string_view(norm).substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    MetaLine kv = splitMetaLine(line);
    if (!kv.isKey) {
      free.push_back(std::move(line));
      continue;
    }
    const std::string& k = kv.key;
    if (k == "title" || k == "标题") {
      m.Title = kv.value;
    } else if (k == "desc" || k == "简介" || k == "描述") {
      m.Desc = kv.value;
    } else if (k == "tags" || k == "topics" || k == "标签" || k == "话题") {
      m.Topics = kv.value;
    } else if (k == "original" || k == "原创") {
      std::string v = lowerText(kv.value);
      m.Original = v == "1" || v == "true" || v == "是" || v == "yes";
      m.OriginalSet = true;
    } else {
      free.push_back(std::move(line));
    }
  }
  size_t next = 0;
  if (m.Title.empty() && !free.empty()) m.Title = free[next++];
  if (m.Desc.empty() && next < free.size())
    m.Desc = join(std::vector<std::string>(free.begin() + static_cast<std::ptrdiff_t>(next), free.end()), "\n");
  return m;
}

Result<VideoMeta> ReadVideoMeta(const std::string& path) {
  LW_TRY(std::string text, platform::readSmallFile(path, kMaxSidecarBytes));
  return parseVideoMeta(std::move(text));
}

Result<std::vector<VideoItem>> ScanVideoDir(std::string_view dirIn) {
  const std::string dir = trimSpace(dirIn);
  if (dir.empty()) return Err("没有配置视频素材目录");
  auto dirFacts = platform::pathFacts(dir);
  if (!dirFacts || dirFacts->kind != EntryKind::Folder) return Err(fmt::format("素材目录不存在或不是文件夹: {}", dir));

  auto opened = platform::Folder::open(dir);
  if (!opened) return Err(opened.error().wrap("读取素材目录失败: "));
  const platform::Folder& folder = *opened;
  auto listed = folder.list();
  if (!listed) return Err(listed.error().wrap("读取素材目录失败: "));

  std::vector<FolderEntry> names;
  for (auto& e : *listed) {
    if (e.kind == EntryKind::Folder) continue;  // sub-folders are not part of the library
    names.push_back(std::move(e));
  }
  std::sort(names.begin(), names.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });

  // A link is followed only when it leads to a file inside the folder (both resolved): a
  // "clip.mp4" or "clip.jpg" that points at the data folder or anywhere else on the machine
  // is not the user's material and must never be uploaded. Entries that are not links lie
  // in the folder by construction, so only links pay for the resolution.
  std::string realDir;  // resolved lazily, at the first link
  auto staysInside = [&](const FolderEntry& e) {
    if (e.kind != EntryKind::Link && e.kind != EntryKind::Unknown) return true;
    if (realDir.empty()) {
      realDir = platform::realPath(dir);
      if (realDir.empty()) return false;
      if (realDir.back() != '/') realDir += '/';
    }
    std::string target = platform::realPath(dir + "/" + e.name);
    return !target.empty() && target.size() > realDir.size() && target.starts_with(realDir);
  };

  // Lower-cased file name -> index in names. Of names that differ in letter case alone, the
  // last in listing order is kept.
  std::unordered_map<std::string, size_t> byLower;
  byLower.reserve(names.size() * 2);
  for (size_t i = 0; i < names.size(); i++) byLower.insert_or_assign(lowerText(names[i].name), i);

  struct Entry {
    VideoItem item;
    std::u32string key;
  };
  std::vector<Entry> entries;
  for (const FolderEntry& entry : names) {
    const std::string& name = entry.name;
    std::string_view ext = extOf(name);
    if (!isVideoExt(ext)) continue;
    auto st = folder.stat(name, true);
    if (!st || st->kind != EntryKind::File) continue;
    if (!staysInside(entry)) continue;

    std::string base = name.substr(0, name.size() - ext.size());
    VideoItem it;
    it.Path = joinPath(dir, name);
    it.Title = base;
    it.SizeBytes = st->size;
    it.ModTime = Time::fromUnix(st->mtimeSec, st->mtimeNsec).local();
    it.CoverAuto = true;

    std::string lowerBase = lowerText(base);
    for (auto ce : kCoverExts) {
      auto hit = byLower.find(lowerBase + std::string(ce));
      if (hit == byLower.end()) continue;
      const FolderEntry& coverEntry = names[hit->second];
      if (!staysInside(coverEntry) || !isImageFileIn(folder, coverEntry)) continue;
      it.CoverPath = joinPath(dir, coverEntry.name);
      it.CoverAuto = false;
      break;
    }

    auto meta = byLower.find(lowerBase + std::string(kMetaExt));
    // A sidecar's text is published as the title and description: a link out of the folder
    // is not read either.
    if (meta != byLower.end() && staysInside(names[meta->second])) {
      const std::string& metaName = names[meta->second].name;
      std::string metaPath = joinPath(dir, metaName);
      auto text = folder.readSmallFile(metaName, kMaxSidecarBytes);
      if (text) {
        VideoMeta m = parseVideoMeta(std::move(*text));
        it.MetaPath = std::move(metaPath);
        if (!m.Title.empty()) it.Title = m.Title;
        it.Desc = m.Desc;
        it.Topics = m.Topics;
        if (m.OriginalSet) {
          it.OriginalSet = true;
          it.Original = m.Original;
        }
      }
    }
    std::u32string key = toRunes(it.Title);
    entries.push_back(Entry{std::move(it), std::move(key)});
  }

  stableSortBy(entries, [](const Entry& a, const Entry& b) { return naturalLessRunes(a.key, b.key); });
  std::vector<VideoItem> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.item));
  return out;
}

std::string cleanPath(std::string_view p) {
  std::string s = std::filesystem::path(p).lexically_normal().generic_string();
  // lexically_normal keeps a trailing separator, and several of a path that is only separators.
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

const Members<VideoItem>& videoItemMembers() {
  static const Members<VideoItem> m = {
      member("path", &VideoItem::Path),
      member("title", &VideoItem::Title),
      member("sizeBytes", &VideoItem::SizeBytes),
      member("coverPath", &VideoItem::CoverPath),
      member("coverAuto", &VideoItem::CoverAuto),
      member("modTime", &VideoItem::ModTime),
      member("desc", &VideoItem::Desc),
      member("topics", &VideoItem::Topics),
      member("originalSet", &VideoItem::OriginalSet),
      member("original", &VideoItem::Original),
      member("metaPath", &VideoItem::MetaPath),
  };
  return m;
}

Json videoItemJSON(const VideoItem& v) { return writeRecord(v, videoItemMembers()); }

Status readVideoItem(const Json& v, VideoItem& out) { return readRecord(v, out, videoItemMembers(), "VideoItem"); }

std::ostream& operator<<(std::ostream& os, const VideoItem& v) { return os << toJSON(videoItemJSON(v)); }

}  // namespace lanwo::mp
