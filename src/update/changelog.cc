/*
 * Reads a release index whose member names and nesting may vary and reduces it to entries sorted
 * newest first, a latest version, a download address and an update flag. ParseChangelog drives the
 * work: it collects rows from a list member, from the top-level object itself or from a top-level
 * array, then fills the summary fields from the top level or, failing that, from the rows. The
 * order of the key lists is their priority. Versions stay text and are compared through their
 * digit runs. Nothing is kept between calls.
 */
#include "update/changelog.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>

#include <fmt/format.h>

#include "base/text.h"

namespace lanwo::update {

namespace {

using Keys = std::initializer_list<std::string_view>;

// At namespace scope the array behind an initializer_list lives as long as the list, so these
// lists can be passed by value.
const Keys kVersionKeys = {"版本", "版本号", "最新版本", "最新版", "版本信息", "version", "ver", "v", "tag"};
const Keys kURLKeys = {"下载地址", "下载链接", "下载", "地址", "链接", "url", "download", "downloadurl",
                       "download_url", "downurl", "link", "src"};
const Keys kListKeys = {"更新日志", "日志", "历史", "历史版本", "版本列表", "列表", "记录", "list", "items",
                        "data", "changelog", "logs", "versions", "records", "history"};
// "items" and "changelog" are list names as well: an array of objects under them is read as rows,
// while plain texts become the notes of the object that holds them.
const Keys kNoteKeys = {"更新说明", "更新内容", "更新描述", "说明", "内容", "更新", "描述", "详情", "items",
                        "log", "changelog", "desc", "description", "content", "notes"};

// Members that stand for key: exact name first, then the others that match ignoring letter
// case, in document order. Null members count as absent.
std::vector<const Json*> membersFor(const Json& obj, std::string_view key) {
  std::vector<const Json*> out;
  auto it = obj.find(std::string(key));
  if (it != obj.end() && !it->is_null()) out.push_back(&*it);
  for (auto m = obj.begin(); m != obj.end(); ++m) {
    if (m.key() == key || m->is_null()) continue;
    if (equalFoldASCII(m.key(), key)) out.push_back(&*m);
  }
  return out;
}

// The version or the address of a row: every key by exact name, then every key ignoring case.
std::string rowText(const Json& obj, Keys keys) {
  // The exact pass covers all keys before letter case is ignored: {"Version":"2","tag":"3"} gives
  // "3". The first member that is not null decides, even if its text is empty.
  for (auto k : keys) {
    auto it = obj.find(std::string(k));
    if (it != obj.end() && !it->is_null()) return valueText(*it);
  }
  for (auto k : keys) {
    for (auto m = obj.begin(); m != obj.end(); ++m)
      if (!m->is_null() && equalFoldASCII(m.key(), k)) return valueText(*m);
  }
  return "";
}

// Takes the first member, in key order, that yields at least one line; an empty one lets the next
// name have its turn. Array elements stay one line each, while other values go through
// splitNoteLines.
std::vector<std::string> noteLines(const Json& obj) {
  for (auto k : kNoteKeys) {
    for (const Json* v : membersFor(obj, k)) {
      std::vector<std::string> lines;
      if (v->is_array()) {
        for (const auto& e : *v) {
          std::string t = valueText(e);
          if (!t.empty()) lines.push_back(std::move(t));
        }
      } else if (v->is_string()) {
        lines = splitNoteLines(v->get_ref<const std::string&>());
      } else {
        lines = splitNoteLines(valueText(*v));
      }
      if (lines.empty()) continue;
      // Masking comes last, so it covers the lines of all three branches above.
      for (auto& l : lines) l = maskAddresses(l);
      return lines;
    }
  }
  return {};
}

// Carries a row's address beside its entry, because ChangelogEntry has no place for it; it serves
// as the fallback for DownloadURL.
struct ReadEntry {
  ChangelogEntry entry;
  std::string url;
};

// An object as an entry; false when it has neither a version nor note lines.
bool entryFrom(const Json& obj, ReadEntry& out) {
  // The fields are filled even when the result is false, so callers drop the object in that case.
  out.entry.Ver = rowText(obj, kVersionKeys);
  out.entry.Items = noteLines(obj);
  out.url = rowText(obj, kURLKeys);
  return !out.entry.Ver.empty() || !out.entry.Items.empty();
}

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trims white space and the list marks "-", "*", "·", "•" and blanks from both ends.
std::string trimMarks(std::string_view s) {
  static const std::string_view marks[] = {"-", "*", "·", "•", " "};
  // White space and marks in any mix ("-\t* x"): trimmed in turns until neither is left.
  std::string t = trimSpace(s);
  // Trimming can only shorten the text, so an equal size means nothing was left to remove. "-\t*
  // x" becomes "* x" in the first round and "x" in the second; the third changes nothing and
  // returns.
  for (;;) {
    std::string_view v = t;
    for (bool again = true; again && !v.empty();) {
      again = false;
      for (auto m : marks) {
        if (v.starts_with(m)) {
          // A mark goes as a whole: "·" and "•" take several bytes in UTF-8, and cutting one apart
          // would leave broken text.
          v.remove_prefix(m.size());
          again = true;
        }
        if (v.ends_with(m)) {
          v.remove_suffix(m.size());
          again = true;
        }
      }
    }
    std::string u = trimSpace(v);
    if (u.size() == t.size()) return u;
    t = std::move(u);
  }
}

// "V2.07.0" gives "2", "7", "0". Leading zeros are dropped but the last digit stays, so "000"
// becomes "0"; compareRun depends on this form.
std::vector<std::string> digitRuns(std::string_view s) {
  std::vector<std::string> runs;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] < '0' || s[i] > '9') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    std::string_view run = s.substr(i, j - i);
    while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
    runs.emplace_back(run);
    i = j;
  }
  return runs;
}

// Two digit runs without leading zeros, by value.
int compareRun(const std::string& a, const std::string& b) {
  // Without leading zeros the longer run is the larger number ("10" over "9"), so no conversion to
  // an integer is needed and no length can overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  // compare may return any positive or negative number, while HasUpdate tests for exactly 1.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string numberText(const Json& v) {
  // Signed and unsigned values are read by their own type, so the full 64-bit range of both
  // survives.
  if (v.is_number_integer()) return v.is_number_unsigned() ? std::to_string(v.get<uint64_t>()) : std::to_string(v.get<int64_t>());
  // Fixed notation writes the largest double with 309 digits, which fits. A number 2.10 in the
  // document comes out as "2.1"; only a quoted version keeps its last zero.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v.get<double>(), std::chars_format::fixed);
  if (r.ec != std::errc()) return "";
  return std::string(buf, r.ptr);
}

}  // namespace

std::string valueText(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return trimSpace(v.get_ref<const std::string&>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return numberText(v);
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::array: {
      std::vector<std::string> parts;
      for (const auto& e : v) {
        // Nested arrays flatten through the recursion: [" a ", [1, 2], null] gives the lines "a",
        // "1" and "2".
        std::string t = valueText(e);
        if (!t.empty()) parts.push_back(std::move(t));
      }
      return join(parts, "\n");
    }
    default:
      return "";
  }
}

std::vector<std::string> splitNoteLines(std::string_view text) {
  std::string t = replaceAll(std::string(text), "\r\n", "\n");
  std::replace(t.begin(), t.end(), '\r', '\n');
  std::vector<std::string> out;
  for (const auto& raw : split(t, "\n")) {
    // Marks are trimmed from the whole line before it is cut, and the pieces lose only white
    // space: "- a；- b" gives "a" and "- b".
    std::string line = trimMarks(raw);
    if (line.empty()) continue;
    if (!contains(line, "|") && !contains(line, "；") && !contains(line, ";")) {
      out.push_back(std::move(line));
      continue;
    }
    std::string unified = replaceAll(replaceAll(line, "；", "|"), ";", "|");
    for (const auto& piece : split(unified, "|")) {
      std::string p = trimSpace(piece);
      if (!p.empty()) out.push_back(std::move(p));
    }
  }
  return out;
}

std::string maskAddresses(std::string_view text) {
  static const std::string_view stops[] = {"）", "，", "、", "；", "。", "\"", "'"};
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  for (;;) {
    size_t sep = text.find("://", from);
    if (sep == std::string_view::npos) break;
    size_t start = sep;
    // Stopping at copied keeps the walk out of text that was already written or replaced.
    while (start > copied) {
      char c = text[start - 1];
      bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
      if (!schemeChar) break;
      --start;
    }
    std::string scheme = toLowerASCII(text.substr(start, sep - start));
    if (scheme != "http" && scheme != "https") {
      // Another scheme stays visible: only the search position moves, and copied stays behind so
      // that this text is still appended later.
      from = sep + 3;
      continue;
    }
    size_t end = sep + 3;
    while (end < text.size()) {
      if (isSpaceByte(text[end])) break;
      bool stop = false;
      for (auto s : stops)
        if (text.substr(end).starts_with(s)) stop = true;
      if (stop) break;
      size_t len = 1;
      decodeRune(text, end, len);
      // Unicode white space (ideographic space and the like) ends an address too.
      if (trimSpace(text.substr(end, len)).empty()) break;
      // Moves on by whole characters, so the white space test above sees a complete one.
      end += len;
    }
    out.append(text.substr(copied, start - copied));
    out += "地址已隐藏";
    copied = end;
    from = end;
  }
  out.append(text.substr(copied));
  return out;
}

int CompareVersion(std::string_view a, std::string_view b) {
  auto ra = digitRuns(a);
  auto rb = digitRuns(b);
  if (ra.empty() && rb.empty()) return 0;
  size_t n = std::max(ra.size(), rb.size());
  static const std::string zero = "0";
  for (size_t i = 0; i < n; ++i) {
    // The shorter version is filled up with zeros: "2.7" against "2.7.1" compares 2, 7 and then 0
    // with 1, giving -1. A text without digits therefore ranks like "0".
    int c = compareRun(i < ra.size() ? ra[i] : zero, i < rb.size() ? rb[i] : zero);
    if (c != 0) return c;
  }
  return 0;
}

Result<Changelog> ParseChangelog(std::string_view text, const std::string& current, const std::string& source) {
  // The byte order mark goes first, so a text of only a mark and white space is reported as empty.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string body = trimSpace(text);
  if (body.empty()) return Err("更新日志内容为空");
  auto parsed = parseJSON(body, InvalidUTF8::replace);
  // UserError in update.cc looks for the words "合法 JSON" to choose the user's message; a new
  // wording here must be matched there.
  if (!parsed) return Err(fmt::format("更新日志不是合法 JSON：{}（开头：{}）", parsed.error().message(), cutText(validUTF8(body), 120)));
  const Json& doc = *parsed;

  Changelog cl;
  cl.Source = source;
  cl.CurrentVersion = current;
  std::vector<ReadEntry> read;
  std::string topVersion, topURL;
  if (doc.is_object()) {
    topVersion = rowText(doc, kVersionKeys);
    topURL = rowText(doc, kURLKeys);
    bool listed = false;
    // The first non-empty array settles the search, even if none of its elements makes an entry.
    for (auto k : kListKeys) {
      for (const Json* v : membersFor(doc, k)) {
        if (!v->is_array() || v->empty()) continue;
        for (const auto& e : *v) {
          ReadEntry r;
          if (e.is_object() && entryFrom(e, r)) read.push_back(std::move(r));
        }
        listed = true;
        break;
      }
      if (listed) break;
    }
    // Covers an index that is a single release: in {"version":"2.0","items":["a","b"]} the list
    // holds no objects, so the whole document becomes one entry with the notes "a" and "b".
    if (read.empty()) {
      ReadEntry r;
      if (entryFrom(doc, r)) read.push_back(std::move(r));
    }
  } else if (doc.is_array()) {
    for (const auto& e : doc) {
      ReadEntry r;
      if (e.is_object()) {
        if (entryFrom(e, r)) read.push_back(std::move(r));
        continue;
      }
      std::string t = valueText(e);
      if (t.empty()) continue;
      // A plain element becomes an entry with notes and no version.
      r.entry.Items = splitNoteLines(t);
      // Text of separators and marks only ("|") has no note lines: not an entry.
      if (!r.entry.Items.empty()) read.push_back(std::move(r));
    }
  } else {
    return Err("更新日志格式不认识（顶层既不是数组也不是对象）");
  }

  cl.DownloadURL = topURL;
  if (cl.DownloadURL.empty()) {
    for (const auto& r : read)
      if (!r.url.empty()) {
        cl.DownloadURL = r.url;
        break;
      }
  }
  cl.LatestVersion = topVersion;
  // With no version at the top level, the first row in document order that has one supplies it.
  // This runs before the entries are moved out of read.
  if (cl.LatestVersion.empty()) {
    for (const auto& r : read)
      if (!trimSpace(r.entry.Ver).empty()) {
        cl.LatestVersion = r.entry.Ver;
        break;
      }
  }
  // An index that names no version falls back to the running one, which leaves HasUpdate false.
  if (cl.LatestVersion.empty()) cl.LatestVersion = current;
  for (auto& r : read) cl.Entries.push_back(std::move(r.entry));
  // Entries of equal rank, such as "2.7" and "2.7.0", keep their document order; those without a
  // version rank as zero and sink to the end.
  std::stable_sort(cl.Entries.begin(), cl.Entries.end(), [](const ChangelogEntry& a, const ChangelogEntry& b) {
    return CompareVersion(a.Ver, b.Ver) > 0;
  });
  cl.HasUpdate = CompareVersion(cl.LatestVersion, current) == 1;
  return cl;
}

}  // namespace lanwo::update
