// A local imitation of the few console endpoints the protocol layer uses (home, image upload,
// draft creation, publication, account list and switch), so the protocol can be demonstrated
// and tested without the real platform. Listens on 127.0.0.1 on a free port, plain HTTP.
//
// Thread-safety: requests arrive on the server's threads; one mutex guards the recorded
// paths, the draft counter and the draft and publication tables. Every method may be called
// from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/message.h"
#include "http/server.h"

namespace lanwo::mockmp {

// The fixed values of the imitation.
inline constexpr const char* kNick1 = "模拟公众号";
inline constexpr const char* kUser1 = "gh_mock001";
inline constexpr const char* kToken1 = "1234567890";
inline constexpr const char* kNick2 = "模拟公众号二号";
inline constexpr const char* kUser2 = "gh_mock002";
inline constexpr const char* kToken2 = "2345678901";
inline constexpr const char* kAvatar = "https://mmbiz.qpic.cn/mmbiz_png/mock/avatar.png";
inline constexpr const char* kFileID = "FILEID_MOCK";
inline constexpr const char* kSwitchToken = "987654321";

class Server {
 public:
  // Starts listening at once.
  static Result<std::unique_ptr<Server>> create();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:PORT": the value for the "base" endpoint.
  std::string base() const;
  // The path of every request received, in order.
  std::vector<std::string> requests() const;
  // Ids of the published drafts, ascending.
  std::vector<std::string> publishedIds() const;
  // Stops listening and waits for running requests. Idempotent.
  void stop();

  // Answers one request (also usable without a socket).
  http::Response handle(const http::Request& req);

 private:
  Server() = default;
  http::Response uploadImage(const http::Request& req);
  http::Response createDraft(const http::Request& req);
  http::Response publish(const http::Request& req);

  std::unique_ptr<http::Server> http_;
  std::string base_;

  mutable std::mutex mu_;
  long long nextID_ = 100000;                     // guarded by mu_: the last draft id given out
  std::vector<std::string> requests_;             // guarded by mu_
  std::map<std::string, std::string> drafts_;     // guarded by mu_: draft id -> title
  std::map<std::string, bool> published_;         // guarded by mu_
};

}  // namespace lanwo::mockmp
