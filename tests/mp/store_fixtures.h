// What the store tests share: a store opened on a folder, and an account as a login makes it.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mp/store.h"

namespace lanwo::mp::fixtures {

inline std::unique_ptr<Store> open(const std::string& dir) {
  auto s = Store::OpenStore(dir);
  EXPECT_TRUE(s) << s.error().message();
  return s ? std::move(*s) : nullptr;
}

inline Account acc(std::string userName, std::string nick = "", std::string profileDir = "") {
  Account a;
  a.userName = std::move(userName);
  a.nickName = std::move(nick);
  a.profileDir = std::move(profileDir);
  a.token = "tok-" + a.userName;
  a.loginAt = Time::fromUnix(1700000000);
  return a;
}

}  // namespace lanwo::mp::fixtures
