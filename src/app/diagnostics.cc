// Diagnostic command-line modes (-materials, -records, -uploadtest).
//
// The modes test the protocol layer with one stored account, print plain lines to standard
// output and end with status 0 whatever happened.
#include "app/diagnostics.h"

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/app.h"
#include "app/app_client.h"
#include "app/main.h"
#include "app/version.h"
#include "base/context.h"
#include "base/text.h"
#include "http/server.h"
#include "lbrowser/download.h"
#include "mockmp/mock.h"
#include "mp/client.h"
#include "platform/files.h"
#include "mp/store.h"

namespace lanwo::app {

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

namespace {


// Common preparation of the modes: the App on the folders, and the client of the stored
// account. Prints the failure and answers nothing when one step fails.
struct Prepared {
  std::unique_ptr<App> app;
  mp::Client client;
};

std::optional<Prepared> prepare(const StartDirs& dirs, const std::string& accountId) {
  auto app = App::create(dirs.workDir, dirs.dataDir, false);
  if (!app) {
    printLine("初始化失败: " + app.error().message());
    return std::nullopt;
  }
  auto acc = (*app)->store().Get(accountId);
  if (!acc) {
    printLine("账号不存在");
    return std::nullopt;
  }
  mp::Client c = clientFor(**app, *acc);
  return Prepared{std::move(*app), std::move(c)};
}


}  // namespace

int runMaterials(const StartDirs& dirs, const std::string& accountId) {
  auto p = prepare(dirs, accountId);
  if (!p) return 0;
  auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::seconds(60));
  auto list = p->client.ListVideoMaterials(ctx);
  cancel();
  if (!list) {
    printLine("读取素材库失败: " + list.error().message());
    return 0;
  }
  for (size_t i = 0; i < list->size() && i < 6; i++) {
    const auto& m = (*list)[i];
    printLine(fmt::format("  id={} status={} time={} title={}", m.ID, quote(m.Status), m.CreateTime, firstChars(m.Title, 40)));
  }
  return 0;
}

int runRecords(const StartDirs& dirs, const std::string& accountId) {
  auto p = prepare(dirs, accountId);
  if (!p) return 0;
  auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::seconds(60));
  auto titles = p->client.PublishRecords(ctx);
  cancel();
  if (!titles) {
    printLine("读取发表记录失败: " + titles.error().message());
    return 0;
  }
  printLine(fmt::format("共 {} 条：", titles->size()));
  for (size_t i = 0; i < titles->size() && i < 8; i++) printLine("  - " + (*titles)[i]);
  return 0;
}

int runUploadTest(const StartDirs& dirs, const std::string& accountId, const std::string& videoPath) {
  auto p = prepare(dirs, accountId);
  if (!p) return 0;
  p->client.OnLog = [](const std::string& line) { printLine("   " + line); };
  auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::minutes(10));
  auto vid = p->client.UploadVideoFile(ctx, videoPath);
  cancel();
  if (!vid) {
    printLine("上传失败: " + vid.error().message());
    return 0;
  }
  printLine("vid = " + *vid);
  return 0;
}

}  // namespace lanwo::app
