// The desktop side on Windows. The program's own window there is an application window of
// Edge (or of the resolved browser) on the loopback server; until it is built, the program
// runs in its plain HTTP mode (-devserver) and the page is opened in any browser. Boxes,
// the downloads folder and "show in folder" are the system's own.
#include "desktop/window.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>

#include "platform/wide.h"

namespace lanwo::desktop {

namespace {

UINT boxFlags(unsigned style) {
  UINT f = MB_SETFOREGROUND | MB_TOPMOST;
  f |= (style & 0x0F) == kMbYesNo ? MB_YESNO : MB_OK;
  switch (style & 0xF0) {
    case kMbIconError:
      f |= MB_ICONERROR;
      break;
    case kMbIconWarning:
      f |= MB_ICONWARNING;
      break;
    case kMbIconInfo:
      f |= MB_ICONINFORMATION;
      break;
    default:
      break;
  }
  return f;
}

}  // namespace

Status checkRuntime() {
  return Err("Windows 上的程序窗口还没有做好：请用 -devserver :端口 启动，再用浏览器打开显示的地址");
}

Status run(const WindowOptions& /*opts*/, WebHandler /*handler*/, const std::function<void()>& /*onClosed*/) {
  return checkRuntime();
}

bool resizeWindow(int /*width*/, int /*height*/) { return false; }

int msgBox(const std::string& title, const std::string& text, unsigned style) {
  // No window of ours to show it over: the text goes to standard error, answered as closed.
  std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
  return (style & 0x0F) == kMbYesNo ? kIdNo : kIdOk;
}

void startupBox(const std::string& title, const std::string& text, unsigned style) {
  auto wt = platform::toWide(title);
  auto wx = platform::toWide(text);
  if (!wt || !wx) return;
  MessageBoxW(nullptr, wx->c_str(), wt->c_str(), boxFlags(style) & ~static_cast<UINT>(MB_YESNO));
}

std::string downloadFolder() {
  PWSTR p = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &p) == S_OK && p) out = platform::pathFromWide(p);
  CoTaskMemFree(p);
  if (out.empty()) {
    if (SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &p) == S_OK && p) out = platform::pathFromWide(p);
    CoTaskMemFree(p);
  }
  return out;
}

Status showInFolder(const std::string& path) {
  LW_TRY(std::wstring w, platform::widePath("show", path));
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  // Explorer opens the folder with the file selected.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(w.c_str());
  if (!item) return Err("show " + path + ": the file is not there");
  HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ILFree(item);
  if (FAILED(hr)) return Err("show " + path + ": " + platform::systemErrorText(static_cast<DWORD>(hr)));
  return Ok();
}

}  // namespace lanwo::desktop
