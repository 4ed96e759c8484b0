// A flow that needs the person at the machine (a QR code to scan, a verification, an account
// to fix) says so through an Asker and goes on with its work or its wait. What the Asker
// answers is the need while it lasts: the flow hands it what the person should see (a picture
// of the code, refreshed as the page changes it), and releasing it says the wait is over
// (met, or given up). A flow given no Asker only logs, as before.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace lanwo {

struct Need {
  // "login" (a QR login), "verify" (a QR verification of a send), "avatar" (the account has
  // to be fixed by hand).
  std::string kind;
  std::string text;     // what is needed, in the user's words
  std::string account;  // the account concerned (its display name), when one is
  std::string video;    // the video concerned (its title), when one is
};

class Asked {
 public:
  virtual ~Asked() = default;
  // A PNG picture of what to scan; called again only when the picture changed.
  virtual void image(const std::string& png) = 0;
};

using Asker = std::function<std::unique_ptr<Asked>(const Need&)>;

// The need raised through asker; null when there is no asker.
inline std::unique_ptr<Asked> raise(const Asker& asker, const Need& need) { return asker ? asker(need) : nullptr; }

}  // namespace lanwo
