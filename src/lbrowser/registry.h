// The remembered browser directory ("registry record").
//
// On Linux the record is a small text file holding one absolute directory: the per-user file
// $XDG_CONFIG_HOME/zadezuvuz/zaduvovevezu (default ~/.config), then the machine-wide
// /etc/zadezuvuz/zaduvovevezu. Reading takes the first non-empty one; writing writes the
// per-user file.
#pragma once

#include <string>

#include "base/error.h"

namespace lanwo::lbrowser {

inline constexpr char kRegistryKey[] = "zadezuvuz";
inline constexpr char kRegistryValue[] = "zaduvovevezu";

struct RegistryFiles {
  std::string user;     // read first, and the one written
  std::string machine;  // read second; never written

  // The standard places, from the environment of this process.
  static RegistryFiles standard();
};

// The remembered directory, or "注册表 …未找到" when neither file holds one.
Result<std::string> ReadRegistryPath(const RegistryFiles& files = RegistryFiles::standard());
// Remembers dir (made absolute) in the per-user file, replacing it atomically.
Status WriteRegistryPath(const std::string& dir, const RegistryFiles& files = RegistryFiles::standard());

}  // namespace lanwo::lbrowser
