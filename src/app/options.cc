// The command line: the option table, its parser and the option list it prints.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/main.h"

namespace lanwo::app {

namespace {

enum class Kind { Switch, Text };

// One row of the table. A Switch row must set flag and a Text row must set text: the parser picks
// the member pointer by kind alone, without a null check.
struct OptionDef {
  const char* name;
  Kind kind;
  const char* help;
  bool Options::*flag = nullptr;
  std::string Options::*text = nullptr;
};

// In name order, as the option list prints them.
const OptionDef kOptions[] = {
    {"capture", Kind::Switch, "记录浏览器发出的公众号接口请求到 data/capture（排错用）", &Options::capture, nullptr},
    {"data", Kind::Text, "数据目录（默认 <工作目录>/data；装在 /usr 下时为 ~/.local/share/lanwo）", nullptr, &Options::data},
    {"debug", Kind::Switch, "视频发布时每步存截图与 HTML 到 data/debug（排查用）", &Options::debug, nullptr},
    {"devserver", Kind::Text, "以纯 HTTP 模式启动（例如 :8899），用浏览器调试界面", nullptr, &Options::devserver},
    {"materials", Kind::Text, "列出素材库视频与状态（排错用）", nullptr, &Options::materials},
    {"mock", Kind::Switch, "使用本地模拟微信服务器（不连真微信，用于演示/自检）", &Options::mock, nullptr},
    {"records", Kind::Text, "打印发表记录标题（排错用）", nullptr, &Options::records},
    {"selftest", Kind::Switch, "运行协议层自检后退出", &Options::selftest, nullptr},
    {"uploadtest", Kind::Text, "协议上传测试：传 账号id,视频路径（排错用）", nullptr, &Options::uploadtest},
    {"v", Kind::Switch, "打印版本号", &Options::v, nullptr},
    {"workdir", Kind::Text, "工作目录（默认程序所在的目录）", nullptr, &Options::workdir},
    {"www", Kind::Text, "从磁盘目录读取前端资源（开发调试用，改完刷新即可，不必重新编译）", nullptr, &Options::www},
};

const OptionDef* findOption(std::string_view name) {
  for (const auto& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

// Takes only these exact spellings, so "yes" or "tRue" fails. On failure out keeps its value.
bool parseBool(std::string_view s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

// An argument as a complaint shows it: control characters (a line break, a tab, an escape
// sequence) written as Go escapes, so the complaint stays one line and prints nothing the
// terminal would act on.
std::string shown(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Unsigned, because a plain char may be signed: the bytes of UTF-8 text would then be
    // negative, pass the test for below 0x20 and be escaped.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      // An escape character, for example, comes out as \x1b.
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Walks the arguments once, writing each value into out as it is met. A repeated option therefore
// keeps its last value, and after Bad or Help out still holds what was parsed before that point.
ParseOutcome parseOptions(const std::vector<std::string>& args, Options& out, std::string& complaint) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is shorter than two characters, so it counts as a non-option too.
    if (a.size() < 2 || a[0] != '-') break;  // the first non-option ends the options
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--"
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      complaint = "bad flag syntax: " + shown(a);
      return ParseOutcome::Bad;
    }
    std::optional<std::string> value;
    // Splits at the first "=" only: "-data=a=b" gives the name data and the value "a=b". "-data="
    // gives an empty value, which still counts as given.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionDef* def = findOption(name);
    if (!def) {
      // Asked only after the table lookup fails, so a table row named h or help would take
      // precedence.
      if (name == "h" || name == "help") return ParseOutcome::Help;
      complaint = "flag provided but not defined: -" + shown(name);
      return ParseOutcome::Bad;
    }
    // A switch never consumes the next argument: "-mock false" turns mock on, and "false" then
    // ends the parsing.
    if (def->kind == Kind::Switch) {
      bool b = true;
      if (value && !parseBool(*value, b)) {
        complaint = fmt::format("invalid boolean value \"{}\" for -{}: parse error", shown(*value), name);
        return ParseOutcome::Bad;
      }
      out.*(def->flag) = b;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        complaint = "flag needs an argument: -" + name;
        return ParseOutcome::Bad;
      }
      // Taken as it is, even with a leading dash: "-data -debug" sets data to "-debug" and leaves
      // debug off.
      value = args[++i];
    }
    out.*(def->text) = *value;
  }
  return ParseOutcome::Ok;
}

std::string usageText(const std::string& program) {
  std::string s = "Usage of " + program + ":\n";
  for (const auto& o : kOptions) {
    // "  -v" is exactly four characters, so its help follows after a tab; "  -www string" is
    // longer and puts its help on the next line.
    std::string line = std::string("  -") + o.name;
    if (o.kind == Kind::Text) line += " string";
    // A short name without a type keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    s += line + o.help + "\n";
  }
  return s;
}

}  // namespace lanwo::app
