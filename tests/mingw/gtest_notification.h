// GoogleTest's thread-start helper, Notification, for the win32-threads mingw-w64 toolchain,
// whose standard library has no std::mutex or std::condition_variable to build GoogleTest's own
// from. GoogleTest uses a Notification that is declared before it (GTEST_HAS_NOTIFICATION_).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() { CloseHandle(event_); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { SetEvent(event_); }
  void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;  // manual-reset: stays signalled once notified
};

}  // namespace internal
}  // namespace testing
