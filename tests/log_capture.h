// The log on standard output as a test sees it: what a piece of code writes
// there, caught and handed back, so that the test can check the lines or keep
// them off its own output.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "log.h"

// The log's writer has written out everything logged so far.
inline void log_written() {
  ASSERT_TRUE(vok_log_drain(30)) << "the log's writer does not write";
}

// Catches standard output from its making until text(), or until it goes
// out of scope, so that an assertion that ends the test early also ends the
// capture.
class LogCapture {
 public:
  LogCapture() {
    log_written();
    testing::internal::CaptureStdout();
  }
  ~LogCapture() {
    if (!open_) return;
    log_written();
    testing::internal::GetCapturedStdout();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // What was logged; the capture ends here.
  std::string text() {
    open_ = false;
    log_written();
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool open_ = true;
};

// Standard error as the log writes it: caught from capture_errors() until
// captured_errors() hands it back.
inline void capture_errors() {
  log_written();
  testing::internal::CaptureStderr();
}
inline std::string captured_errors() {
  log_written();
  return testing::internal::GetCapturedStderr();
}

// What f() logs.
template <class F>
std::string log_of(F&& f) {
  LogCapture capture;
  f();
  return capture.text();
}
