// The remembered browser directory ("registry record"). registry_<system>.cc implements it.
//
// On Windows it is the text value "zaduvovevezu" of the registry key "SOFTWARE\zadezuvuz",
// read under the current user's hive, then the local machine's; written under the user's.
// On Linux the record is a small text file holding one absolute directory: the per-user file
// $XDG_CONFIG_HOME/zadezuvuz/zaduvovevezu (default ~/.config), then the machine-wide
// /etc/zadezuvuz/zaduvovevezu. Reading takes the first non-empty one; writing writes the
// per-user one.
#pragma once

#include <string>

#include "base/error.h"

namespace lanwo::lbrowser {

inline constexpr char kRegistryKey[] = "zadezuvuz";
inline constexpr char kRegistryValue[] = "zaduvovevezu";

// Where the record is: Windows, the key's path under each hive; Linux, the two files.
struct RegistryPlaces {
  std::string user;     // read first, and the one written
  std::string machine;  // read second; never written

  // The standard places, from the environment of this process.
  static RegistryPlaces standard();
};

// The remembered directory, or "注册表 …未找到" when neither place holds one.
Result<std::string> ReadRegistryPath(const RegistryPlaces& files = RegistryPlaces::standard());
// Remembers dir (made absolute) in the per-user place, replacing what was there atomically.
Status WriteRegistryPath(const std::string& dir, const RegistryPlaces& files = RegistryPlaces::standard());

}  // namespace lanwo::lbrowser
