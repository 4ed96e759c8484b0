// The process entry: command line, run modes, start-up order.
#pragma once

#include <string>
#include <vector>

#include "batch/runner.h"

namespace lanwo::app {

// The whole program; answers the process exit status. seams go to the App (a test program's
// stand-ins for the publishing boundaries; the product passes none).
int runMain(int argc, char** argv, batch::Seams seams = {});

// The command line. Options take one leading dash ("-devserver :8899"); two dashes are
// accepted too. A switch stands alone (or "-mock=false"); a text option takes the next
// argument or "=value". Parsing stops at the first argument that is not an option, or "--".
struct Options {
  bool mock = false;
  bool selftest = false;
  std::string devserver;
  std::string data;
  std::string workdir;
  std::string www;
  bool debug = false;
  bool capture = false;
  std::string uploadtest;
  std::string records;
  std::string materials;
  bool v = false;
};

enum class ParseOutcome { Ok, Help, Bad };
// On Bad, complaint holds the parser's message (one line, no line break).
ParseOutcome parseOptions(const std::vector<std::string>& args, Options& out, std::string& complaint);
// "Usage of PROGRAM:" and the option list with their help texts.
std::string usageText(const std::string& program);

// The folder of the running executable; the current folder instead when that folder is named
// "exe" or "go-build" (a program run straight out of a build cache), or when the executable's
// path cannot be read.
std::string exeDir();
// A start-up failure: the message as one line on standard error, then once more with a date
// and time prefix. Does not end the process: callers return from main right after it.
void fatal(const std::string& message);

}  // namespace lanwo::app
