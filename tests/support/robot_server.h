// A group robot's webhook on 127.0.0.1 for tests: records every message it is sent and answers
// as told (200 with {"errcode":0} by default).
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "http/server.h"

namespace lanwo::testing {

class RobotServer {
 public:
  struct Message {
    std::string target;  // path and query
    Json body;
  };

  RobotServer() {
    auto s = http::Server::create({}, [this](const http::Request& r) {
      http::Response out;
      std::lock_guard lk(mu_);
      auto b = parseJSON(r.body);
      got_.push_back(Message{r.target, b ? *b : Json()});
      out.status = status_;
      out.headers.set("Content-Type", "application/json");
      out.body = answer_;
      return out;
    });
    if (!s) throw std::runtime_error("robot server: " + s.error().message());
    server_ = std::move(*s);
  }

  // The webhook address, with a key that must never show up anywhere but here.
  std::string address() const { return server_->baseURL() + "/cgi-bin/webhook/send?key=" + kKey; }
  static constexpr const char* kKey = "K3yN3verShown0123456789";

  void answer(int status, std::string body) {
    std::lock_guard lk(mu_);
    status_ = status;
    answer_ = std::move(body);
  }
  std::vector<Message> messages() const {
    std::lock_guard lk(mu_);
    return got_;
  }
  // The texts of the WeCom-shaped messages received.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : messages())
      if (m.body.is_object() && m.body.contains("text")) out.push_back(m.body["text"].value("content", ""));
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Message> got_;               // guarded by mu_
  int status_ = 200;                       // guarded by mu_
  std::string answer_ = R"({"errcode":0,"errmsg":"ok"})";  // guarded by mu_
  std::unique_ptr<http::Server> server_;
};

}  // namespace lanwo::testing
