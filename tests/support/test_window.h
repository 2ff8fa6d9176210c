// A hidden window of a class of the test's own, for the scope of a test; every class,
// window and waiting message is forgotten at its end, also after a failed assertion.
//
//   TestWindow window("tray-test", recordingProcedure);
//   ASSERT_NE(window.get(), nullptr);
//   ... something posts to window.get() ...
//   EXPECT_TRUE(window.dispatchWaiting());
#pragma once

#include "libs/platform/qop_window.h"

class TestWindow {
 public:
  TestWindow(const char* className, QopWindowProc procedure) {
    if (qopRegisterClass(className, procedure)) {
      mWindow = qopCreateWindow(className, "zindle", 0, 0);
    }
  }
  ~TestWindow() { qopResetWindowingForTesting(); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Null when the class or the window could not be made.
  QopWindow* get() const { return mWindow; }

  // Hands every message that waits now to the window's procedure, in order, and returns
  // once none is left; false when the loop fails. (A quit request comes after every
  // posted message, so posting one marks the end.)
  bool dispatchWaiting() {
    qopPostQuitMessage(0);
    QopMessage message;
    i32 taken;
    while ((taken = qopGetMessage(&message)) > 0) {
      qopDispatchMessage(&message);
    }
    return taken == 0;
  }

 private:
  QopWindow* mWindow = nullptr;
};
