#include "platform/release.h"

namespace lanwo::platform {

namespace {

// dpkg's name of the architecture this program is built for.
#if defined(__x86_64__)
constexpr std::string_view kArchitecture = "amd64";
#elif defined(__aarch64__)
constexpr std::string_view kArchitecture = "arm64";
#elif defined(__i386__)
constexpr std::string_view kArchitecture = "i386";
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
constexpr std::string_view kArchitecture = "armhf";
#elif defined(__arm__)
constexpr std::string_view kArchitecture = "armel";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
constexpr std::string_view kArchitecture = "ppc64el";
#elif defined(__s390x__)
constexpr std::string_view kArchitecture = "s390x";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view kArchitecture = "riscv64";
#elif defined(__mips__) && defined(__mips64) && defined(__MIPSEL__)
constexpr std::string_view kArchitecture = "mips64el";
#elif defined(__mips__) && defined(__MIPSEL__)
constexpr std::string_view kArchitecture = "mipsel";
#else
#error "no Debian architecture name for this processor"
#endif

bool plainShellChar(unsigned char c) {
  if (c >= 0x80) return true;  // the bytes of UTF-8 text mean nothing to a shell
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '/': case '.': case '_': case '-': case '+': case ',': case ':': case '@': case '%': case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view releaseExtension() { return ".deb"; }

std::string releaseFileName(std::string_view product, std::string_view version) {
  std::string name;
  name.append(product).append("_").append(version).append("_").append(kArchitecture).append(releaseExtension());
  return name;
}

std::string commandWord(const std::string& path) {
  bool plain = !path.empty();
  for (unsigned char c : path) plain = plain && plainShellChar(c);
  if (plain) return path;
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += "'";
  return out;
}

std::string installInstructions(const std::string& path) {
  // apt takes an argument as a package file only when it names a path (a bare name is looked
  // for in the archive), and a word starting with "-" would be an option.
  bool pathLike = path.starts_with('/') || path.starts_with("./") || path.starts_with("../");
  std::string arg = pathLike ? path : "./" + path;
  return "请关闭本程序后在终端运行 sudo apt install " + commandWord(arg) + " 安装。";
}

}  // namespace lanwo::platform
