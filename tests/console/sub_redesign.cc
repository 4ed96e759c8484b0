// The console after a redesign: the same texts and behaviour under other names and another
// markup. A page is rewritten as a whole (markup, styles, and the strings of its scripts:
// selectors, class lists, markup built by script), so the console itself keeps working while
// every name a program may have learnt of it changes.
#include <cctype>
#include <cstdint>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "console/substitute.h"

namespace lanwo::testing {

namespace {

bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// The new name of a name: the same for the same name and kind, shares nothing with the old.
std::string renamed(char kind, std::string_view name) {
  uint64_t h = 1469598103934665603ull ^ static_cast<unsigned char>(kind);
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::string out(1, "kif"[kind == 'c' ? 0 : kind == 'i' ? 1 : 2]);
  out += "x";
  for (int i = 0; i < 7; i++, h /= 36) out += "0123456789abcdefghijklmnopqrstuvwxyz"[h % 36];
  return out;
}

struct Names {
  bool classes = false, ids = false, fields = false;
  std::set<std::string> cls, id, field;  // the names the page uses
};

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && !nameChar(s[i])) i++;
    size_t j = i;
    while (j < s.size() && nameChar(s[j])) j++;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Every token of a list of class names (or of one id) replaced.
std::string mapWords(std::string_view s, char kind, const std::set<std::string>& known) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (!nameChar(s[i])) {
      out += s[i++];
      continue;
    }
    size_t j = i;
    while (j < s.size() && nameChar(s[j])) j++;
    std::string w(s.substr(i, j - i));
    out += known.count(w) ? renamed(kind, w) : w;
    i = j;
  }
  return out;
}

// Attributes in markup: class="…", id="…", for="…", and name="…" of form fields.
const std::regex& attrRe() {
  static const std::regex re(R"re(<(\w+)([^<>]*)>)re");
  return re;
}
// An attribute: its name, and its value quoted (4: the quote, 5: the value) or bare (6).
const std::regex& oneAttrRe() {
  static const std::regex re(R"re((\s)(class|id|for|name)(\s*=\s*)(?:(["'])([^"']*)\4|([^\s"'<>=]+)))re");
  return re;
}
std::string valueOf(const std::smatch& a) { return a[4].matched ? std::string(a[5]) : std::string(a[6]); }

bool isField(const std::string& tag) {
  std::string t = toLowerASCII(tag);
  return t == "input" || t == "textarea" || t == "select";
}

template <typename F>
std::string replaceAll(const std::string& s, const std::regex& re, F f) {
  std::string out;
  auto it = std::sregex_iterator(s.begin(), s.end(), re);
  size_t last = 0;
  for (; it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    out.append(s, last, static_cast<size_t>(m.position(0)) - last);
    out += f(m);
    last = static_cast<size_t>(m.position(0) + m.length(0));
  }
  out.append(s, last, std::string::npos);
  return out;
}

// Collects the names the markup in s declares.
void collectMarkup(const std::string& s, Names& n) {
  for (auto it = std::sregex_iterator(s.begin(), s.end(), attrRe()); it != std::sregex_iterator(); ++it) {
    const std::string tag = (*it)[1];
    const std::string attrs = (*it)[2];
    for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), oneAttrRe()); a != std::sregex_iterator(); ++a) {
      const std::string key = (*a)[2];
      const std::string value = valueOf(*a);
      if (key == "class")
        for (auto& w : words(value)) n.cls.insert(w);
      else if (key == "id")
        n.id.insert(value);
      else if (key == "name" && isField(tag))
        n.field.insert(value);
    }
  }
}

std::string rewriteMarkup(const std::string& s, const Names& n) {
  return replaceAll(s, attrRe(), [&](const std::smatch& m) {
    const std::string tag = m[1];
    std::string attrs = replaceAll(m[2], oneAttrRe(), [&](const std::smatch& a) {
      const std::string key = a[2];
      std::string value = valueOf(a);
      if (key == "class" && n.classes) value = mapWords(value, 'c', n.cls);
      else if ((key == "id" || key == "for") && n.ids) value = mapWords(value, 'i', n.id);
      else if (key == "name" && n.fields && isField(tag)) value = mapWords(value, 'f', n.field);
      return std::string(a[1]) + key + std::string(a[3]) + std::string(a[4]) + value + std::string(a[4]);
    });
    return "<" + tag + attrs + ">";
  });
}

// Selectors in a style sheet or a script's string: .class, #id, [name="field"].
std::string rewriteSelectors(const std::string& s, const Names& n) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if ((c == '.' || c == '#') && i + 1 < s.size() && nameChar(s[i + 1])) {
      size_t j = i + 1;
      while (j < s.size() && nameChar(s[j])) j++;
      std::string w = s.substr(i + 1, j - i - 1);
      if (c == '.' && n.classes && n.cls.count(w)) w = renamed('c', w);
      else if (c == '#' && n.ids && n.id.count(w)) w = renamed('i', w);
      out += c;
      out += w;
      i = j;
      continue;
    }
    out += c;
    i++;
  }
  if (!n.fields) return out;
  static const std::regex nameSel(R"re(\[name=(["']?)([\w-]+)\1\])re");
  return replaceAll(out, nameSel, [&](const std::smatch& m) {
    std::string w = m[2];
    if (n.field.count(w)) w = renamed('f', w);
    return "[name=" + std::string(m[1]) + w + std::string(m[1]) + "]";
  });
}

// The string literals of a script, each with what stands before it.
struct Piece {
  bool literal = false;
  std::string text;  // a literal without its quotes
  char quote = 0;
};

std::vector<Piece> splitScript(const std::string& js) {
  std::vector<Piece> out;
  std::string code;
  auto flush = [&] {
    if (!code.empty()) out.push_back({false, std::move(code), 0});
    code.clear();
  };
  size_t i = 0;
  auto lastSignificant = [&]() -> char {
    for (size_t k = code.size(); k-- > 0;)
      if (!std::isspace(static_cast<unsigned char>(code[k]))) return code[k];
    for (size_t p = out.size(); p-- > 0;)
      if (out[p].literal) return '"';
    return '\0';
  };
  while (i < js.size()) {
    char c = js[i];
    if (c == '/' && i + 1 < js.size() && js[i + 1] == '/') {  // a comment to the end of the line
      size_t e = js.find('\n', i);
      if (e == std::string::npos) e = js.size();
      code.append(js, i, e - i);
      i = e;
      continue;
    }
    if (c == '/' && i + 1 < js.size() && js[i + 1] == '*') {
      size_t e = js.find("*/", i + 2);
      e = e == std::string::npos ? js.size() : e + 2;
      code.append(js, i, e - i);
      i = e;
      continue;
    }
    if (c == '/') {  // a regular expression where an operand may start
      char p = lastSignificant();
      if (p == '\0' || std::string_view("(,=:[!&|?{};+-*%<>~^").find(p) != std::string_view::npos) {
        size_t j = i + 1;
        bool inClass = false;
        while (j < js.size() && js[j] != '\n') {
          if (js[j] == '\\') { j += 2; continue; }
          if (js[j] == '[') inClass = true;
          else if (js[j] == ']') inClass = false;
          else if (js[j] == '/' && !inClass) break;
          j++;
        }
        code.append(js, i, j + 1 - i);
        i = j + 1;
        continue;
      }
    }
    if (c == '\'' || c == '"' || c == '`') {
      size_t j = i + 1;
      while (j < js.size() && js[j] != c) j += js[j] == '\\' ? 2 : 1;
      flush();
      out.push_back({true, js.substr(i + 1, std::min(j, js.size()) - i - 1), c});
      i = j + 1;
      continue;
    }
    code += c;
    i++;
  }
  flush();
  return out;
}

bool endsWithCall(const std::string& code, std::initializer_list<const char*> calls) {
  std::string t = code;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  for (const char* c : calls)
    if (endsWith(t, c)) return true;
  return false;
}

// What a script names: class lists it sets, ids it looks up.
void collectScript(const std::string& js, Names& n) {
  auto pieces = splitScript(js);
  for (size_t k = 0; k < pieces.size(); k++) {
    if (!pieces[k].literal) continue;
    collectMarkup(pieces[k].text, n);
    const std::string before = k > 0 && !pieces[k - 1].literal ? pieces[k - 1].text : "";
    if (endsWithCall(before, {"className =", "className=", "classList.add(", "classList.remove(", "classList.toggle(",
                              "classList.contains("}))
      for (auto& w : words(pieces[k].text)) n.cls.insert(w);
    if (endsWithCall(before, {"getElementById(", ".id =", ".id="})) n.id.insert(pieces[k].text);
    if (endsWithCall(before, {".name =", ".name="})) n.field.insert(pieces[k].text);
  }
}

std::string rewriteScript(const std::string& js, const Names& n) {
  auto pieces = splitScript(js);
  std::string out;
  for (size_t k = 0; k < pieces.size(); k++) {
    const Piece& p = pieces[k];
    if (!p.literal) {
      out += p.text;
      continue;
    }
    const std::string before = k > 0 && !pieces[k - 1].literal ? pieces[k - 1].text : "";
    std::string t = p.text;
    if (endsWithCall(before, {"className =", "className=", "classList.add(", "classList.remove(", "classList.toggle(",
                              "classList.contains("})) {
      if (n.classes) t = mapWords(t, 'c', n.cls);
    } else if (endsWithCall(before, {"getElementById(", ".id =", ".id="})) {
      if (n.ids) t = mapWords(t, 'i', n.id);
    } else if (endsWithCall(before, {".name =", ".name="})) {
      if (n.fields) t = mapWords(t, 'f', n.field);
    } else {
      t = rewriteSelectors(rewriteMarkup(t, n), n);
    }
    out += p.quote;
    out += t;
    out += p.quote;
  }
  return out;
}

// Applies f to the contents of each <tag>…</tag> of the page and g to everything else.
template <typename F, typename G>
std::string byRegion(const std::string& page, F onStyle, F onScript, G onMarkup) {
  std::string out;
  size_t i = 0;
  while (i < page.size()) {
    size_t st = page.find("<style", i), sc = page.find("<script", i);
    size_t at = std::min(st, sc);
    if (at == std::string::npos) {
      out += onMarkup(page.substr(i));
      break;
    }
    const bool style = at == st;
    size_t open = page.find('>', at);
    if (open == std::string::npos) {
      out += onMarkup(page.substr(i));
      break;
    }
    const std::string close = style ? "</style>" : "</script>";
    size_t end = page.find(close, open);
    if (end == std::string::npos) end = page.size();
    out += onMarkup(page.substr(i, open + 1 - i));
    const std::string body = page.substr(open + 1, end - open - 1);
    out += style ? onStyle(body) : onScript(body);
    i = end;
    if (end < page.size()) {
      out += close;
      i = end + close.size();
    }
  }
  return out;
}

// Every button in a wrapper of its own; the button groups of a bar in reverse order.
std::string relayout(const std::string& page) {
  static const std::regex group(
      R"re((<span class="weui-desktop-btn_wrp">[\s\S]*?</span>)(\s*)(<span class="weui-desktop-btn_wrp">[\s\S]*?</span>))re");
  std::string out = replaceAll(page, group, [](const std::smatch& m) {
    return std::string(m[3]) + std::string(m[2]) + std::string(m[1]);
  });
  static const std::regex button(R"re(<button\b[^<>]*>[^<]*</button>)re");
  return replaceAll(out, button, [](const std::smatch& m) { return "<span class=rd-box>" + std::string(m[0]) + "</span>"; });
}

}  // namespace

std::string redesigned(const std::string& page, const std::string& variant) {
  Names n;
  for (auto& v : words(variant)) {
    n.classes |= v == "classes" || v == "all";
    n.ids |= v == "ids" || v == "all";
    n.fields |= v == "fields" || v == "all";
  }
  const bool layout = variant.find("layout") != std::string::npos || variant.find("all") != std::string::npos;
  std::string out = layout ? relayout(page) : page;
  if (!n.classes && !n.ids && !n.fields) return out;
  // First every name the page uses, in each of its parts; then each part rewritten.
  // Class names from the style sheets too (colours like #fff are not ids: ids come from the
  // markup and the scripts only).
  auto collectStyle = [&](const std::string& css) {
    static const std::regex sel(R"re(\.([A-Za-z_][\w-]*))re");
    for (auto it = std::sregex_iterator(css.begin(), css.end(), sel); it != std::sregex_iterator(); ++it)
      n.cls.insert((*it)[1]);
    return css;
  };
  (void)byRegion(
      out, std::function<std::string(const std::string&)>(collectStyle),
      std::function<std::string(const std::string&)>([&](const std::string& js) {
        collectScript(js, n);
        return js;
      }),
      [&](const std::string& m) {
        collectMarkup(m, n);
        return m;
      });
  return byRegion(
      out,
      std::function<std::string(const std::string&)>([&](const std::string& css) { return rewriteSelectors(css, n); }),
      std::function<std::string(const std::string&)>([&](const std::string& js) { return rewriteScript(js, n); }),
      [&](const std::string& m) { return rewriteMarkup(m, n); });
}

}  // namespace lanwo::testing
