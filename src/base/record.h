// Records as tables: a record's JSON members are listed once (name, how the member is written,
// how it is read), and that one list drives the writer, the reader and the text tests print,
// so the three cannot drift apart.
//
//   const Members<Cookie>& cookieMembers() {
//     static const Members<Cookie> m = {member("name", &Cookie::name), ...};
//     return m;
//   }
//   Json j = writeRecord(c, cookieMembers());
//   Status s = readRecord(j, c, cookieMembers(), "Cookie");
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/timeutil.h"

namespace lanwo {

template <class R>
struct Member {
  std::string_view name;
  std::function<Json(const R&)> write;
  // Reads the member from the object (absent: left as it is); errors go to the reader.
  std::function<void(ObjectReader&, R&)> read;
};
template <class R>
using Members = std::vector<Member<R>>;

// The JSON value of a plain member: text, flag, number, time (RFC 3339), or a text map in
// ascending key order.
inline Json memberJSON(const std::string& v) { return v; }
inline Json memberJSON(bool v) { return v; }
inline Json memberJSON(int64_t v) { return v; }
inline Json memberJSON(int v) { return v; }
inline Json memberJSON(double v) { return v; }
inline Json memberJSON(const Time& v) { return timeJSON(v); }
inline Json memberJSON(const std::vector<std::string>& v) { return v; }
inline Json memberJSON(const std::map<std::string, std::string>& v) {
  Json j = Json::object();
  for (const auto& [k, s] : v) j[k] = s;
  return j;
}

// A plain member: written by memberJSON, read by ObjectReader::field.
template <class R, class T>
Member<R> member(std::string_view name, T R::*m) {
  return {name, [m](const R& r) { return memberJSON(r.*m); },
          [name, m](ObjectReader& rd, R& r) { rd.field(name, r.*m); }};
}

// A member with its own writer and reader.
template <class R>
Member<R> customMember(std::string_view name, std::function<Json(const R&)> write,
                       std::function<void(ObjectReader&, R&)> read) {
  return {name, std::move(write), std::move(read)};
}

// The record as a JSON object, members in table order.
template <class R>
Json writeRecord(const R& r, const Members<R>& members) {
  Json j = Json::object();
  for (const auto& m : members) j[std::string(m.name)] = m.write(r);
  return j;
}

// Reads the members of an object into r; the first wrong type is the error, absent members
// keep what r holds.
template <class R>
Status readRecord(const Json& v, R& r, const Members<R>& members, std::string_view what) {
  ObjectReader rd(v, what);
  for (const auto& m : members) {
    if (!rd.ok()) break;
    m.read(rd, r);
  }
  return rd.status();
}

}  // namespace lanwo
