// The whole program against the substitute console, for end-to-end tests: an App served on
// 127.0.0.1 (its console origin the substitute console of this test program), Debian's
// Chromium as its browser, the console's official accounts stored as the accounts of one
// platform login that share one browser profile, and the phone that scans and confirms every
// QR code the console issues.
//
// Needs a display and Chromium (canRun()); a program using it links lanwo_app and the
// substitute console's sources.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/api_publish.h"
#include "app/util.h"
#include "console/substitute.h"
#include "mp/store.h"
#include "publish/pipeline.h"
#include "support/browser_env.h"
#include "support/files.h"

namespace lanwo::testing {

class ConsoleApp {
 public:
  // Whether this machine can run it: a display and Chromium.
  static bool canRun() { return std::getenv("DISPLAY") && ::access(chromiumPath().c_str(), X_OK) == 0; }

  // The console with these accounts (its default two when empty) and the App served against
  // it, with these publishing seams.
  explicit ConsoleApp(std::vector<SubAccount> accounts = {}, batch::Seams seams = {})
      : console(std::make_shared<SubstituteConsole>(std::move(accounts))) {
    setConsole([c = console](const http::Request& r) { return c->handle(r); });
    served = std::make_unique<apptest::Served>(false, std::move(seams));
    mp::Settings s = app().store().Settings();
    s.browserPath = std::filesystem::path(chromiumPath()).parent_path().string();
    if (!app().store().SetSettings(s)) ADD_FAILURE() << "the browser setting was not saved";
  }
  ~ConsoleApp() {
    stopPhone();
    if (served) served->app->Shutdown();
    served.reset();
    setConsole(nullptr);
  }
  ConsoleApp(const ConsoleApp&) = delete;
  ConsoleApp& operator=(const ConsoleApp&) = delete;

  app::App& app() { return *served->app; }

  // The product's page flow with a short wait for the upload control, so that a page without
  // one fails in seconds; app gives the App once it exists (seams are made before it).
  static decltype(batch::Seams::publish) shortWaitPublish(std::function<app::App&()> app) {
    return [app = std::move(app)](const Ctx& ctx, const publish::PublishCall& call, const Logger& log,
                                  const mp::Account& acc, const mp::VideoItem& item) {
      publish::PublishEnv env = app::publishEnv(app());
      env.waits.uploadControl = std::chrono::seconds(3);
      return publish::publishOne(ctx, call, log, acc, item, env);
    };
  }

  std::string videoDir() const { return served->dir / "videos"; }

  // A file of n bytes made from seed (the same bytes for the same seed) in videoDir().
  void writeVideo(const std::string& name, size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
      x = x * 1664525u + 1013904223u;
      s[i] = static_cast<char>(x >> 24);
    }
    writeFile(videoDir() + "/" + name, s);
  }

  // Stores every account of the console as an account of one platform login (one profile
  // folder, the video folder videoDir()), in the console's order; their ids.
  std::vector<std::string> storeAccounts() {
    const std::string profile = app().dataDir + "/profiles/login1";
    std::filesystem::create_directories(profile);
    std::vector<std::string> ids;
    for (size_t i = 0; i < console->accounts().size(); i++) {
      mp::Account a;
      a.id = mp::newID();
      a.nickName = console->accounts()[i].nickName;
      a.userName = console->accounts()[i].userName;
      a.profileDir = profile;
      a.valid = true;
      a.loginAt = Time::fromUnix(1700000000 - static_cast<int64_t>(i));
      auto stored = app().store().Upsert(a);
      if (!stored) {
        ADD_FAILURE() << stored.error().message();
        continue;
      }
      if (!app().store().SetVideoDir(a.id, videoDir())) ADD_FAILURE() << "video folder not set";
      ids.push_back(a.id);
    }
    return ids;
  }

  // The phone: from now on scans and confirms every QR code the console issues, logging in as
  // the console's account at index.
  void startPhone(size_t account = 0) {
    stopPhone();
    stop_ = false;
    phone_ = std::thread([this, account] {
      using namespace std::chrono_literals;
      int seen = 0;
      while (!stop_) {
        if (console->qrIssued() > seen && console->scan()) {
          std::this_thread::sleep_for(300ms);
          if (console->confirm(account)) seen = console->qrIssued();
        }
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  void stopPhone() {
    stop_ = true;
    if (phone_.joinable()) phone_.join();
  }

  // Starts a task by posting body to path and answers it once it has ended (null JSON when it
  // still runs after the bound).
  Json run(const std::string& path, const Json& body, std::chrono::milliseconds bound = std::chrono::minutes(10)) {
    return served->runTask(path, body, bound);
  }

  std::shared_ptr<SubstituteConsole> console;
  std::unique_ptr<apptest::Served> served;

 private:
  std::thread phone_;
  std::atomic<bool> stop_{true};
};

}  // namespace lanwo::testing
