// The handler functions of the route table (server.cc). Each answers one request of the App;
// none keeps state of its own, and none lets an exception out.
#pragma once

#include <string>

#include "base/json.h"
#include "http/message.h"
#include "mp/types.h"

namespace lanwo::app {

class App;

using RouteFn = http::Response (*)(App&, const http::Request&);

// api_state.cc
http::Response handleState(App& app, const http::Request& req);
// The state view as JSON text (compact, no line break).
std::string stateViewText(App& app);
// The state view's tag (a quoted ETag): it changes whenever the view's text would, and
// costs a few counter reads. /api/state answers 304 to a poll that sends it back unchanged.
std::string stateViewTag(App& app);
// The view of one account; activeId is the stored active id.
Json accountView(App& app, const mp::Account& a, const std::string& activeId);

// api_alerts.cc: GET /api/alert/image?id=N (the PNG of a QR code to scan), POST
// /api/alert/dismiss {id} (the user closed a note).
http::Response handleAlertImage(App& app, const http::Request& req);
http::Response handleAlertDismiss(App& app, const http::Request& req);
// Settings as the page may see them: the robot address masked.
Json settingsView(const mp::Settings& s);

// api_schedule.cc: GET/POST /api/schedule, the daily run.
http::Response handleSchedule(App& app, const http::Request& req);

// api_checks.cc: POST /api/check {accountIds} (a flow check of these accounts, as a task),
// POST /api/check/daily {on, time, accountIds} (the daily check).
http::Response handleCheck(App& app, const http::Request& req);
http::Response handleCheckDaily(App& app, const http::Request& req);

// api_settings.cc
http::Response handleSettings(App& app, const http::Request& req);
http::Response handleAutoSwitch(App& app, const http::Request& req);
http::Response handleLogs(App& app, const http::Request& req);
http::Response handleLogsClear(App& app, const http::Request& req);

// api_tasks.cc
http::Response handleTask(App& app, const http::Request& req);
http::Response handleTasks(App& app, const http::Request& req);
http::Response handleTaskStop(App& app, const http::Request& req);

// api_browser.cc
http::Response handleBrowserStatus(App& app, const http::Request& req);
http::Response handleBrowserPrepare(App& app, const http::Request& req);
http::Response handleBrowserLookup(App& app, const http::Request& req);

// api_accounts.cc
http::Response handleLoginStart(App& app, const http::Request& req);
http::Response handleLoginPoll(App& app, const http::Request& req);
http::Response handleLoginCancel(App& app, const http::Request& req);
http::Response handleAccountActive(App& app, const http::Request& req);
http::Response handleAccountRemove(App& app, const http::Request& req);
http::Response handleAccountVerify(App& app, const http::Request& req);
http::Response handleAccountSwitchable(App& app, const http::Request& req);
http::Response handleAccountSwitch(App& app, const http::Request& req);
http::Response handleAccountSignBrowser(App& app, const http::Request& req);

// api_bulk.cc
http::Response handleAccountOptions(App& app, const http::Request& req);
http::Response handleAccountMove(App& app, const http::Request& req);
http::Response handleAccountsBatch(App& app, const http::Request& req);
http::Response handleAccountsVerifyAll(App& app, const http::Request& req);

// api_files.cc
http::Response handleDataFiles(App& app, const http::Request& req);
http::Response secureStatic(App& app, const http::Request& req);

// api_video.cc
http::Response handleVideos(App& app, const http::Request& req);
http::Response handleVideoDir(App& app, const http::Request& req);
http::Response handleLocalImage(App& app, const http::Request& req);
http::Response handleAccountQuota(App& app, const http::Request& req);
http::Response handleResetPublished(App& app, const http::Request& req);

// api_stats.cc
http::Response handleStats(App& app, const http::Request& req);

// api_publish.cc
http::Response handleVideoPublish(App& app, const http::Request& req);
http::Response handleVideoBatch(App& app, const http::Request& req);
http::Response handleVideoBatchPlan(App& app, const http::Request& req);
http::Response handleBatchPending(App& app, const http::Request& req);
http::Response handleBatchResume(App& app, const http::Request& req);
http::Response handleBatchDiscard(App& app, const http::Request& req);
http::Response handleLedgerReset(App& app, const http::Request& req);
http::Response handleVideoResend(App& app, const http::Request& req);
// POST /api/video/confirm {accountId, path}: an unconfirmed send went out ("后台已发出").
http::Response handleVideoConfirm(App& app, const http::Request& req);

}  // namespace lanwo::app
