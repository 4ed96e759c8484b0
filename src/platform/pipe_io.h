// Blocking reads from one pipe and writes to another, each made by a thread of its own, that
// another thread can always wake: the DevTools pipe to a browser that may stop reading or
// writing at any moment. pipe_io_<system>.cc implements it.
//
// Thread-safety: read() from one thread and writeAll() from another at the same time; stop()
// from any thread, any number of times.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "platform/process.h"

namespace lanwo::platform {

// stop() was called.
struct PipeStopped : ErrorDetail {};

class PipeIO {
 public:
  // readEnd: what we read from; writeEnd: what we write to (either may be empty when only one
  // direction is used). Both are owned from here on.
  static Result<std::unique_ptr<PipeIO>> create(Fd readEnd, Fd writeEnd);
  ~PipeIO();
  PipeIO(const PipeIO&) = delete;
  PipeIO& operator=(const PipeIO&) = delete;

  // Waits until bytes arrive and reads up to n of them; 0 at the end of the stream. A
  // PipeStopped error once stop() has been called.
  Result<size_t> read(char* buf, size_t n);
  // Writes all of data, waiting while the reader is slow. A PipeStopped error once stop() has
  // been called; another error when the reader has gone.
  Status writeAll(std::string_view data);
  // Wakes a waiting read() and writeAll() and makes every later call fail with PipeStopped.
  void stop();

  struct Impl;

 private:
  explicit PipeIO(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lanwo::platform
