// The program with a stand-in for the page flow in its publishing seams, for the page's own
// tests, which exercise the batch controls rather than the console. LANWO_TEST_PUBLISH_RECORD
// names a file that gets "start <path>" before and "done <path>" after a pause of
// LANWO_TEST_PUBLISH_PAUSE_MS milliseconds, each line on disk before the next step. Without
// the record file set, this is the program itself.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/main.h"

using namespace lanwo;

namespace {

Status noteLine(const std::string& file, const std::string& line) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return Err("cannot open " + file);
  const std::string l = line + "\n";
  const bool written = ::write(fd, l.data(), l.size()) == static_cast<ssize_t>(l.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) return Err("cannot write " + file);
  return Ok();
}

}  // namespace

int main(int argc, char** argv) {
  batch::Seams seams;
  const char* rec = std::getenv("LANWO_TEST_PUBLISH_RECORD");
  if (rec && *rec) {
    const std::string record = rec;
    Duration pause{};
    if (const char* p = std::getenv("LANWO_TEST_PUBLISH_PAUSE_MS")) pause = std::chrono::milliseconds(std::atol(p));
    seams.publish = [record, pause](const Ctx& ctx, const publish::PublishCall&, const Logger&, const mp::Account&,
                                    const mp::VideoItem& item) -> Status {
      LW_CHECK(noteLine(record, "start " + item.Path));
      LW_CHECK(sleepFor(ctx, pause));
      return noteLine(record, "done " + item.Path);
    };
  }
  return app::runMain(argc, argv, std::move(seams));
}
