// SharedMutex: a reader-writer lock (the standard SharedMutex requirements, for
// std::unique_lock and std::shared_lock), built on each system's own primitive. The standard
// library's std::shared_mutex of the Windows build rests on a POSIX emulation whose write
// lock has let two writers in at once under contention; this one is the system's
// slim reader-writer lock there.
#pragma once

namespace lanwo::platform {

class SharedMutex {
 public:
  SharedMutex();
  ~SharedMutex();
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  // The system's lock: on Windows the lock itself (one pointer wide, zero when free), on
  // Linux a std::shared_mutex it points to.
  void* state_ = nullptr;
};

}  // namespace lanwo::platform
