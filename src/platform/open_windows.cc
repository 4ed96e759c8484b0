#include "platform/open.h"

#include <objbase.h>
#include <shellapi.h>

#include "base/text.h"
#include "platform/wide.h"

namespace lanwo::platform {

Status openURL(const std::string& address) {
  // Only web addresses: ShellExecute runs a program it is given the path of, and opens any
  // registered protocol ("file:", "ms-settings:", ...). Control characters and blanks have no
  // place in an address either (the shell would cut or re-read it).
  const std::string lower = toLowerASCII(address.substr(0, 8));
  bool web = lower.starts_with("http://") || lower.starts_with("https://");
  for (unsigned char c : address) web = web && c > 0x20 && c != 0x7F;
  if (!web) return Err(Error("open " + validUTF8(address) + ": only http:// and https:// addresses are opened"));
  auto w = toWide(address);
  if (!w) return Err(Error("open: " + w.error().message()));
  // COM is used by some URL handlers; the shell's contract is an initialised apartment on
  // the calling thread. ShellExecuteW does not wait for the browser.
  HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  auto r = reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", w->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(co)) CoUninitialize();
  // Values above 32 mean success; the others are the old error codes of WinExec.
  if (r <= 32) return Err(Error("open " + address + ": the shell could not open it (code " + std::to_string(r) + ")"));
  return Ok();
}

}  // namespace lanwo::platform
