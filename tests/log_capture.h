// The log on standard output as a test sees it: what a piece of code writes
// there, caught and handed back, so that the test can check the lines or keep
// them off its own output.
#pragma once

#include <gtest/gtest.h>

#include <string>

// Catches standard output from its making until text(), or until it goes
// out of scope, so that an assertion that ends the test early also ends the
// capture.
class LogCapture {
 public:
  LogCapture() { testing::internal::CaptureStdout(); }
  ~LogCapture() {
    if (open_) testing::internal::GetCapturedStdout();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // What was logged; the capture ends here.
  std::string text() {
    open_ = false;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool open_ = true;
};

// What f() logs.
template <class F>
std::string log_of(F&& f) {
  LogCapture capture;
  f();
  return capture.text();
}
