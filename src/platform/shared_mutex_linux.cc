/*
 * Forwards each lock operation to a heap-allocated std::shared_mutex, kept behind the header's
 * untyped pointer. The constructor creates it and the destructor deletes it.
 */
#include "platform/shared_mutex.h"

#include <shared_mutex>

namespace lanwo::platform {

namespace {
std::shared_mutex& of(void* state) { return *static_cast<std::shared_mutex*>(state); }
}  // namespace

SharedMutex::SharedMutex() : state_(new std::shared_mutex) {}
// The cast restores the real type, since deleting through void* is undefined.
SharedMutex::~SharedMutex() { delete static_cast<std::shared_mutex*>(state_); }
void SharedMutex::lock() { of(state_).lock(); }
bool SharedMutex::try_lock() { return of(state_).try_lock(); }
void SharedMutex::unlock() { of(state_).unlock(); }
void SharedMutex::lock_shared() { of(state_).lock_shared(); }
bool SharedMutex::try_lock_shared() { return of(state_).try_lock_shared(); }
void SharedMutex::unlock_shared() { of(state_).unlock_shared(); }

}  // namespace lanwo::platform
