// The two texts the save loop helper (save_loop_main.cc) saves in turn, each a few MiB, so
// that a save is long enough to be cut by a kill. Each is recognisable whole: a reader can
// tell either text from any mix or cut of them.
#pragma once

#include <string>

namespace lanwo::testing {

inline std::string saveLoopText(int which) {
  std::string line = which == 0 ? "first text, line " : "SECOND TEXT - LINE ";
  std::string out;
  out.reserve(4 << 20);
  for (int i = 0; out.size() < static_cast<size_t>((3 + which) << 20); ++i) out += line + std::to_string(i) + "\n";
  return out;
}

}  // namespace lanwo::testing
