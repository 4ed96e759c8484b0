// Overlapping writes through the HTTP interface: every acknowledged change survives the
// changes that other requests make to other members of the same record at the same time.
#include <latch>
#include <thread>

#include "util.h"

using namespace lanwo;
using namespace lanwo::apptest;

namespace {

// Posts from a thread of its own; a transport failure is reported as status 0.
Reply postQuietly(const Served& s, const std::string& path, const std::string& body) {
  try {
    return s.post(path, body);
  } catch (const std::exception& e) {
    return Reply{0, {}, e.what()};
  }
}

}  // namespace

// /api/settings writes every member but the auto switch, /api/settings/autoswitch writes only
// the auto switch. Each round starts several requests of each kind at the same moment, all
// of a kind with the same value; once all are acknowledged, both values must be stored, in
// memory and in the file.
TEST(ConcurrentWrites, SettingsAndAutoSwitchNeverLoseAnAcknowledgedValue) {
  Served s;
  constexpr int kRounds = 60;
  constexpr int kPerKind = 3;
  for (int i = 0; i < kRounds; ++i) {
    const std::string path = "/opt/browser-" + std::to_string(i);
    const bool on = i % 2 == 0;
    const std::string settingsBody = toJSON(Json{{"browserPath", path}, {"draftOnly", on}});
    const std::string switchBody = toJSON(Json{{"on", on}});
    std::latch go(2 * kPerKind);
    std::vector<Reply> replies(2 * kPerKind);
    std::vector<std::thread> threads;
    for (int k = 0; k < 2 * kPerKind; ++k) {
      threads.emplace_back([&, k] {
        go.arrive_and_wait();
        replies[k] = k % 2 == 0 ? postQuietly(s, "/api/settings", settingsBody)
                                : postQuietly(s, "/api/settings/autoswitch", switchBody);
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : replies) ASSERT_EQ(r.status, 200) << r.body;
    mp::Settings got = s.app->store().Settings();
    ASSERT_EQ(got.browserPath, path) << "round " << i << ": a settings write was lost";
    ASSERT_EQ(got.draftOnly, on) << "round " << i;
    ASSERT_EQ(got.autoSwitch, on) << "round " << i << ": an auto switch write was lost";
  }
  auto reopened = mp::Store::OpenStore(s.app->dataDir);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(mp::settingsJSON((*reopened)->Settings()), mp::settingsJSON(s.app->store().Settings()));
}
