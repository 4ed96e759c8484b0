#include "platform/release.h"

namespace lanwo::platform {

namespace {

bool plainCommandChar(unsigned char c) {
  if (c >= 0x80) return true;  // the bytes of UTF-8 text mean nothing to cmd.exe
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '\\': case '/': case ':': case '.': case '_': case '-': case '@': case '#': case '$':
      return true;
    default:
      return false;  // blanks and & | < > ( ) ^ % ! , ; = ' ` ~ [ ] { } + among others
  }
}

}  // namespace

std::string_view releaseExtension() { return ".exe"; }

std::string releaseFileName(std::string_view product, std::string_view version) {
  std::string name;
  name.append(product).append("-setup-").append(version).append(releaseExtension());
  return name;
}

std::string commandWord(const std::string& path) {
  bool plain = !path.empty();
  for (unsigned char c : path) plain = plain && plainCommandChar(c);
  if (plain) return path;
  return "\"" + path + "\"";
}

std::string installInstructions(const std::string& path) {
  // Shown as Windows writes paths ("\" separators): that is what the user finds in Explorer,
  // and what cmd.exe takes as a program's path.
  std::string native = path;
  for (char& c : native)
    if (c == '/') c = '\\';
  return "请关闭本程序后运行已下载的安装程序 " + commandWord(native) + " 完成安装。";
}

}  // namespace lanwo::platform
