/*
 * Keeps the remembered browser directory as a registry text value. Reading tries the current
 * user's hive, then the local machine's, and counts any failure as no record; writing touches the
 * user's hive alone. Text is converted to wide strings on the way in and back on the way out.
 */
#include "lbrowser/registry.h"

#include <windows.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/wide.h"

namespace lanwo::lbrowser {

RegistryPlaces RegistryPlaces::standard() {
  RegistryPlaces p;
  p.user = std::string("SOFTWARE\\") + kRegistryKey;
  // Both places share one subkey path; the hive passed to readValue tells them apart.
  p.machine = p.user;
  return p;
}

namespace {

// The text value under hive\key, or empty.
std::string readValue(HKEY hive, const std::string& key) {
  if (key.empty()) return "";
  auto wkey = platform::toWide(key);
  auto wname = platform::toWide(kRegistryValue);
  if (!wkey || !wname) return "";
  // The first call has no buffer and only asks for the size, in bytes.
  DWORD bytes = 0;
  if (RegGetValueW(hive, wkey->c_str(), wname->c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, nullptr, &bytes) !=
          ERROR_SUCCESS ||
      bytes == 0 || bytes > 64 * 1024)
    return "";
  // One spare character, zero-filled: C:\b with its terminator takes 10 bytes, so the buffer holds
  // 6 characters.
  std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
  // Tells the second call the full capacity. A value that outgrew it in between makes the call
  // fail and reads as empty.
  bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  if (RegGetValueW(hive, wkey->c_str(), wname->c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, buf.data(),
                   &bytes) != ERROR_SUCCESS)
    return "";
  // Cuts at the first NUL, leaving 4 characters in the example above.
  buf.resize(wcsnlen(buf.c_str(), buf.size()));
  auto text = platform::fromWide(buf);
  return text ? trimSpace(*text) : std::string();
}

}  // namespace

Result<std::string> ReadRegistryPath(const RegistryPlaces& places) {
  if (std::string v = readValue(HKEY_CURRENT_USER, places.user); !v.empty()) return v;
  if (std::string v = readValue(HKEY_LOCAL_MACHINE, places.machine); !v.empty()) return v;
  return Err(fmt::format("注册表 {}\\{} 未找到", places.user.empty() ? std::string(kRegistryKey) : places.user,
                         kRegistryValue));
}

Status WriteRegistryPath(const std::string& dir, const RegistryPlaces& places) {
  if (trimSpace(dir).empty()) return Err("目录为空");
  if (places.user.empty()) return Err(std::string("打开注册表 ") + kRegistryKey + " 失败: 没有键");
  auto wdir = platform::toWide(dir);
  if (!wdir) return Err("写入注册表失败: " + wdir.error().message());
  // Absolute, in the system's own form (backslashes, "." and ".." resolved).
  DWORD n = GetFullPathNameW(wdir->c_str(), 0, nullptr, nullptr);
  if (n == 0) return Err("写入注册表失败: " + platform::systemErrorText(GetLastError()));
  std::wstring abs(n, L'\0');
  n = GetFullPathNameW(wdir->c_str(), n, abs.data(), nullptr);
  // On success the count excludes the terminator, here 4. A count not below the buffer size means
  // the path grew between the calls.
  if (n == 0 || n >= abs.size()) return Err("写入注册表失败: " + platform::systemErrorText(GetLastError()));
  abs.resize(n);
  auto wkey = platform::toWide(places.user);
  auto wname = platform::toWide(kRegistryValue);
  if (!wkey || !wname) return Err("打开注册表 " + places.user + " 失败: 名字不对");
  HKEY k = nullptr;
  // Opens the key when it exists and creates it otherwise.
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, wkey->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                               nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS)
    return Err(fmt::format("打开注册表 {} 失败: {}", places.user, platform::systemErrorText(static_cast<DWORD>(rc))));
  // The length is in bytes and includes the terminator, so 4 characters are passed as 10.
  rc = RegSetValueExW(k, wname->c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(abs.c_str()),
                      static_cast<DWORD>((abs.size() + 1) * sizeof(wchar_t)));
  // Closed before rc is examined, so the failure path releases the key too.
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return Err("写入注册表失败: " + platform::systemErrorText(static_cast<DWORD>(rc)));
  return Ok();
}

}  // namespace lanwo::lbrowser
