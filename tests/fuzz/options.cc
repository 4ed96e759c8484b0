// The command line (app/main). Arguments are separated by NUL bytes. Properties: no faults;
// a complaint is one line; an option list that parses prints back as arguments that parse
// to the same options.
#include <string>
#include <vector>

#include "app/main.h"
#include "check.h"

namespace {

using lanwo::app::Options;

// Switches become one argument and texts two, so mock = true and data = "d" give "-mock=true",
// "-data", "d". Options are written even at their defaults, and an empty text still goes out as an
// argument of its own; without it the name before would take the next name as its value.
std::vector<std::string> asArgs(const Options& o) {
  std::vector<std::string> a;
  auto sw = [&](const char* n, bool v) { a.push_back(std::string("-") + n + (v ? "=true" : "=false")); };
  auto tx = [&](const char* n, const std::string& v) {
    a.push_back(std::string("-") + n);
    a.push_back(v);
  };
  sw("mock", o.mock);
  sw("selftest", o.selftest);
  sw("debug", o.debug);
  sw("capture", o.capture);
  sw("v", o.v);
  tx("devserver", o.devserver);
  tx("data", o.data);
  tx("workdir", o.workdir);
  tx("www", o.www);
  tx("uploadtest", o.uploadtest);
  tx("records", o.records);
  tx("materials", o.materials);
  return a;
}

// Compares field by field, so a new option has to be added here and in asArgs; one missing here
// could change in the round trip unnoticed.
bool same(const Options& a, const Options& b) {
  return a.mock == b.mock && a.selftest == b.selftest && a.debug == b.debug && a.capture == b.capture &&
         a.v == b.v && a.devserver == b.devserver && a.data == b.data && a.workdir == b.workdir &&
         a.www == b.www && a.uploadtest == b.uploadtest && a.records == b.records && a.materials == b.materials;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lanwo;
  auto ps = fuzz::pieces(fuzz::asText(data, size), 64);
  std::vector<std::string> args(ps.begin(), ps.end());
  Options o;
  std::string complaint;
  switch (app::parseOptions(args, o, complaint)) {
    case app::ParseOutcome::Bad:
      FUZZ_CHECK(!complaint.empty());
      FUZZ_CHECK(complaint.find('\n') == std::string::npos);
      break;
    case app::ParseOutcome::Help:
      break;
    case app::ParseOutcome::Ok: {
      // Starts from fresh defaults, not from o, so a value lost in printing or parsing shows up as
      // a difference.
      Options again;
      std::string c2;
      FUZZ_CHECK(app::parseOptions(asArgs(o), again, c2) == app::ParseOutcome::Ok);
      FUZZ_CHECK(same(o, again));
      break;
    }
  }
  return 0;
}
