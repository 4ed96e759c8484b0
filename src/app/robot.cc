/*
 * Works out which robot service an address belongs to, checks and masks addresses, and posts a
 * text message to one. The address is split by plain string cuts into scheme and host, and the
 * kind, the check and the mask all build on that split. The kind then decides the shape of the
 * JSON body. A send succeeds only on HTTP 200 with no non-zero result code in the answer.
 */
#include "app/robot.h"

#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "http/client.h"

namespace lanwo::app {

using namespace std::chrono_literals;

namespace {

struct Parts {
  std::string scheme, host;
};

// The scheme and the host (lower case, without port and user) of an absolute address.
Parts partsOf(const std::string& address) {
  Parts p;
  auto colon = address.find("://");
  if (colon == std::string::npos) return p;
  p.scheme = toLowerASCII(address.substr(0, colon));
  std::string rest = address.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  // An IPv6 host contains colons itself, so it is cut at its bracket and keeps both brackets, the
  // form loopback compares with.
  if (rest.starts_with("[")) {
    p.host = toLowerASCII(rest.substr(0, rest.find(']') + 1));
    return p;
  }
  p.host = toLowerASCII(rest.substr(0, rest.find(':')));
  return p;
}

bool endsWithDomain(const std::string& host, const std::string& domain) {
  // The added dot makes the match end on a label: "oapi.dingtalk.com" matches dingtalk.com,
  // "mydingtalk.com" does not.
  return host == domain || host.ends_with("." + domain);
}

bool loopback(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

}  // namespace

RobotKind robotKind(const std::string& address, const std::string& named) {
  // A known name wins without a look at the host; any other name falls through to the host.
  if (named == "wecom") return RobotKind::wecom;
  if (named == "dingtalk") return RobotKind::dingtalk;
  if (named == "feishu") return RobotKind::feishu;
  const std::string host = partsOf(address).host;
  if (host == "qyapi.weixin.qq.com") return RobotKind::wecom;
  if (endsWithDomain(host, "dingtalk.com")) return RobotKind::dingtalk;
  if (endsWithDomain(host, "feishu.cn") || endsWithDomain(host, "larksuite.com")) return RobotKind::feishu;
  return RobotKind::none;
}

std::string robotAddressProblem(const std::string& address, const std::string& named) {
  if (address.empty()) return "";
  if (!named.empty() && named != "wecom" && named != "dingtalk" && named != "feishu")
    return "机器人类型只能是企业微信、钉钉或飞书";
  const Parts p = partsOf(address);
  if (p.host.empty() || !http::wellFormedURL(address)) return "机器人地址不是一个完整的网址";
  if (p.scheme != "https" && !(p.scheme == "http" && loopback(p.host)))
    return "机器人地址要以 https:// 开头（地址里带着机器人的密钥，不能明文发送）";
  if (robotKind(address, named) == RobotKind::none) return "认不出这是哪家的机器人地址，请选择机器人类型";
  return "";
}

std::string maskRobotAddress(const std::string& address) {
  if (address.empty()) return "";
  const Parts p = partsOf(address);
  // An address of four characters or fewer gets no tail, since the tail would be all of it.
  std::string tail = address.size() > 4 ? address.substr(address.size() - 4) : std::string();
  return fmt::format("{}://{}/…{}", p.scheme.empty() ? "?" : p.scheme, p.host, tail);
}

Json robotBody(RobotKind kind, const std::string& text) {
  if (kind == RobotKind::feishu) return Json{{"msg_type", "text"}, {"content", Json{{"text", text}}}};
  return Json{{"msgtype", "text"}, {"text", Json{{"content", text}}}};
}

Status sendRobot(const Ctx& ctx, const std::string& address, RobotKind kind, const std::string& text) {
  http::ClientRequest req;
  req.method = "POST";
  req.url = address;
  req.headers.set("Content-Type", "application/json; charset=utf-8");
  req.body = toJSON(robotBody(kind, text));
  req.timeout = 10s;
  req.connectTimeout = 5s;
  req.redirects = http::Redirects::Manual;
  req.maxBody = 64 * 1024;
  auto r = http::fetch(ctx, req);
  if (!r) {
    // The transport's message names the address: only what went wrong is kept.
    const auto* t = r.error().as<http::TransportError>();
    // Asked first, because a send cut short by the program's end should be reported as that and
    // not as a network failure.
    if (ctx->done()) return Err("程序正在退出");
    if (t && t->timedOut) return Err("超时没有回应");
    return Err(t ? fmt::format("连不上（{}）", t->code) : std::string("连不上"));
  }
  if (r->status != 200) return Err(fmt::format("回应了 HTTP {}", r->status));
  // The robots answer {"errcode":0} (WeCom, DingTalk) or {"code":0} (Feishu) when they took it.
  auto j = parseJSON(r->body);
  if (j && j->is_object()) {
    for (const char* key : {"errcode", "code", "StatusCode"}) {
      auto it = j->find(key);
      // A key that is absent, not an integer or zero is passed over, so {"errcode":0} falls
      // through to Ok, while {"errcode":5,"errmsg":"x"} is an error quoting 5 and x.
      if (it == j->end() || !it->is_number_integer() || it->get<int64_t>() == 0) continue;
      std::string msg = j->value("errmsg", j->value("msg", std::string()));
      return Err(fmt::format("机器人拒收（{} {}）", it->get<int64_t>(), cutText(msg, 80)));
    }
  }
  return Ok();
}

}  // namespace lanwo::app
