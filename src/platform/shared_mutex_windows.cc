/*
 * Runs the lock operations on an SRWLOCK that lives in the bytes of state_ itself, so nothing is
 * allocated or released.
 */
#include "platform/shared_mutex.h"

#include <windows.h>

namespace lanwo::platform {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer wide");

namespace {
// Takes the member by reference: its address is the lock, and a copied parameter would give every
// call a lock of its own.
PSRWLOCK of(void*& state) { return reinterpret_cast<PSRWLOCK>(&state); }
}  // namespace

SharedMutex::SharedMutex() = default;  // zero: SRWLOCK_INIT
SharedMutex::~SharedMutex() = default;
void SharedMutex::lock() { AcquireSRWLockExclusive(of(state_)); }
bool SharedMutex::try_lock() { return TryAcquireSRWLockExclusive(of(state_)) != 0; }
void SharedMutex::unlock() { ReleaseSRWLockExclusive(of(state_)); }
void SharedMutex::lock_shared() { AcquireSRWLockShared(of(state_)); }
bool SharedMutex::try_lock_shared() { return TryAcquireSRWLockShared(of(state_)) != 0; }
void SharedMutex::unlock_shared() { ReleaseSRWLockShared(of(state_)); }

}  // namespace lanwo::platform
