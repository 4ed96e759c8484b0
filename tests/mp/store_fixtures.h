// What the store tests share: a store opened on a folder, an account as a login makes it, and
// a test with a folder of its own for the store file.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mp/store.h"
#include "support/files.h"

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

// A test with a temporary folder; file() is where a store opened on it keeps its file.
class StoreFolder : public ::testing::Test {
 protected:
  lanwo::testing::TempDir tmp;
  std::string file() const { return tmp.sub("store.json"); }
};

}  // namespace lanwo::mp::fixtures
