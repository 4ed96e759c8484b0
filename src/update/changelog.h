// The release index: reading the index document of the release service into a Changelog,
// and comparing version texts.
//
// The index layout is flexible (several names per role, any letter case, numbers as
// versions, notes as text or lists); ParseChangelog accepts every layout the release
// service has used and reads nothing else. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace lanwo::update {

struct ChangelogEntry {
  std::string Ver;                 // may be empty
  std::vector<std::string> Items;  // note lines
};

// The result of one check.
struct Changelog {
  std::string Source;          // the index document's address
  std::string LatestVersion;   // the newest version the index names (the running one if none)
  std::string CurrentVersion;  // the running version
  std::string DownloadURL;     // possibly empty
  bool HasUpdate = false;      // LatestVersion is newer than CurrentVersion
  std::vector<ChangelogEntry> Entries;  // newest version first
  std::string Error;           // user-readable failure text; empty when the check worked
};

// -1, 0 or 1. Each text is read as its runs of decimal digits ("V2.7.0" is 2, 7, 0); a
// missing element counts as 0, so "2.7" equals "2.7.0". Runs of any length compare by value.
int CompareVersion(std::string_view a, std::string_view b);

// Reads an index document. Fails on an empty text, text that is not JSON, or a top level
// that is neither an object nor an array.
Result<Changelog> ParseChangelog(std::string_view text, const std::string& current, const std::string& source);

// The pieces ParseChangelog is made of, for tests.
// A value as text: a string trimmed, a number in its shortest decimal form without exponent,
// a boolean as "true"/"false", an array the non-empty texts of its elements joined by line
// feeds; an object or null is empty.
std::string valueText(const Json& v);
// Note text into lines: CR LF and CR become LF; each line trimmed of white space and of
// leading and trailing "-", "*", "·", "•" and blanks; empty lines dropped; a line holding
// "|", "；" or ";" cut into its non-empty trimmed pieces.
std::vector<std::string> splitNoteLines(std::string_view text);
// Every http(s) address inside the text replaced by "地址已隐藏".
std::string maskAddresses(std::string_view text);

}  // namespace lanwo::update
