// The group robots of WeCom, DingTalk and Feishu: a short text to the user's phone through the
// robot address (webhook) set in the settings.
//
// The address carries the robot's key: it is a secret. It is never logged, and shown only
// masked (its scheme and host, then the last four characters); errors of a send never
// contain it.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace lanwo::app {

enum class RobotKind { none, wecom, dingtalk, feishu };

// The robot an address is for: the named kind ("wecom", "dingtalk", "feishu") when one is
// named, else the one its host says (qyapi.weixin.qq.com, *.dingtalk.com, *.feishu.cn or
// *.larksuite.com); none when neither tells.
RobotKind robotKind(const std::string& address, const std::string& named);
// What is wrong with an address the user gave (empty address: nothing, no robot): "" when it
// can be used. Only https is taken, but for an address on this machine.
std::string robotAddressProblem(const std::string& address, const std::string& named);
// The address as it may be shown: "https://qyapi.weixin.qq.com/…3f9a"; "" for "".
std::string maskRobotAddress(const std::string& address);
// The JSON body of a text message for the kind.
Json robotBody(RobotKind kind, const std::string& text);
// Sends text (bounded at 10 s). The error's message never holds the address.
Status sendRobot(const Ctx& ctx, const std::string& address, RobotKind kind, const std::string& text);

}  // namespace lanwo::app
