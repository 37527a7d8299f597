// Tests of the log: whole lines in order, never a wait for standard output,
// nothing lost while the reader keeps up, what a full buffer drops counted,
// a reader that has gone, and an exit that does not wait for ever.
#include "log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "wrapper.h"

namespace {

// Standard output a pipe of one page, the smallest there is, that the test
// reads when it chooses; put back at the end.
struct PipeOut {
  int saved = -1;
  int ends[2] = {-1, -1};
  PipeOut() {
    EXPECT_TRUE(vok_log_drain(30));
    fflush(stdout);  // the test's own report stays off the pipe
    saved = dup(STDOUT_FILENO);
    if (pipe2(ends, O_NONBLOCK) != 0) abort();
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    fcntl(ends[1], F_SETFL, 0);  // the program's stdout blocks as a shell leaves it
    dup2(ends[1], STDOUT_FILENO);
  }
  ~PipeOut() {
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(ends[0]);
    close(ends[1]);
  }
  // What the pipe holds now.
  std::string take() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    return text;
  }
  // Everything logged so far, read as it comes.
  std::string drain() {
    std::string text;
    while (!vok_log_drain(0.01)) text += take();
    return text + take();
  }
};

const char PREFIX[] = R"(\[vok [0-9]+\.[0-9][0-9]s \([0-9]+\)\] )";

// The lines of the test, the odd ones written a piece at a time as the hex
// dump writes them.
void log_lines(int from, int to) {
  for (int i = from; i < to; i++) {
    if (i % 2) {
      vok_print("piece %05d", i);
      vok_print(" and the rest of it\n");
    } else {
      vok_log("logged line %05d\n", i);
    }
  }
}

// The numbers of the test's lines in `text`, which must hold only them and
// the notes of lines dropped, each a minus the count (one line is named so).
std::vector<int> numbers(const std::string& text) {
  std::regex line(std::string(PREFIX) +
                  "logged line ([0-9]{5})|piece ([0-9]{5}) and the rest of it|" + PREFIX +
                  "(?:(1) log line dropped: standard output did not take it|([2-9]|[1-9][0-9]+) "
                  "log lines dropped: standard output did not take them)");
  std::vector<int> found;
  EXPECT_TRUE(text.empty() || text.back() == '\n') << text.substr(text.size() - 100);
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::smatch m;
    std::string one = text.substr(at, nl - at);
    if (!std::regex_match(one, m, line)) {
      ADD_FAILURE() << "not a line of the test: " << one;
      break;
    }
    found.push_back(m[3].matched   ? -1
                    : m[4].matched ? -std::stoi(m[4].str())
                                   : std::stoi(m[1].matched ? m[1].str() : m[2].str()));
  }
  return found;
}

TEST(Log, AReaderThatKeepsUpLosesNothingWhateverThePipesSize) {
  const int lines = 20000;
  std::string text;
  bool drained = true;
  {
    // A page of pipe and far more than it holds: poll would call it full.
    PipeOut out;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      while (!done) text += out.take();
    });
    // In bursts that the buffer holds, as the start-up and the exit log
    // theirs, each many times what the pipe holds.
    for (int i = 0; i < lines; i += 1000) {
      log_lines(i, i + 1000);
      drained = drained && vok_log_drain(30);
    }
    done = true;
    reader.join();
    text += out.take();
  }
  EXPECT_TRUE(drained);
  std::vector<int> found = numbers(text);  // no note among them
  ASSERT_EQ(found.size(), size_t(lines));
  for (int i = 0; i < lines; i++) ASSERT_EQ(found[size_t(i)], i);
}

TEST(Log, AFullBufferDropsWholeLinesAndCountsThem) {
  const int lines = 20000;  // a good deal more than the buffer holds
  std::string text;
  bool waited = true;
  {
    PipeOut out;
    // Nobody reads: none of this may wait.
    log_lines(0, lines);
    waited = vok_log_drain(0);
    text = out.drain();
    vok_log("after\n");
    text += out.drain();
  }
  EXPECT_FALSE(waited);
  // What went through is whole lines in order, and where lines are
  // missing, the next line that got in says how many (the writer frees
  // room as it takes lines out).
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(std::string(PREFIX) + "after\n$")))
      << text.substr(text.size() - 300);
  std::vector<int> found = numbers(text.substr(0, size_t(m.position(0))));
  ASSERT_GT(found.size(), 100u);
  int next = 0, notes = 0;
  for (int n : found) {
    if (n < 0) {
      next -= n;
      notes++;
      continue;
    }
    ASSERT_EQ(n, next);
    next++;
  }
  EXPECT_GT(notes, 0);
  // A note still owed comes before "after": every line is accounted for.
  EXPECT_EQ(next, lines);
}

// Standard error, on a file of its own, keeps its lines whole and in order
// even while standard output does not read.
TEST(Log, ErrorLinesDoNotWaitForTheOutput) {
  char name[] = "/tmp/log_test.XXXXXX";
  int file = mkstemp(name);
  ASSERT_GE(file, 0);
  unlink(name);
  EXPECT_TRUE(vok_log_drain(30));
  int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  {
    PipeOut out;
    log_lines(0, 20000);
    vok_error("first error %d\n", 1);
    vok_error("second error\n");
    const std::string expected = "first error 1\nsecond error\n";
    std::string text;
    for (int wait = 0; wait < 3000 && text.size() < expected.size(); wait++) {
      if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      char buf[64] = "";
      ssize_t n = pread(file, buf, sizeof buf, 0);
      text.assign(buf, size_t(n > 0 ? n : 0));
    }
    EXPECT_EQ(text, expected);
    EXPECT_FALSE(vok_log_drain(0));
    out.drain();
    vok_log("the note of what was dropped\n");
    out.drain();
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
}

// A reader that has gone ends the log, not the program; an output that
// never reads does not keep the program from ending.
TEST(LogDeathTest, ReaderGoneEndsTheLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        wrapper_prepare_process();
        PipeOut gone;
        close(gone.ends[0]);
        vok_log("nobody reads this\n");
        vok_log_drain(30);
        vok_log("nor this\n");
        PipeOut next;
        vok_log("the log has ended\n");
        vok_log_drain(30);
        fprintf(stderr, "alive, %zu bytes logged\n", next.take().size());
        exit(0);
      },
      testing::ExitedWithCode(0), "^alive, 0 bytes logged\n$");
}

TEST(LogDeathTest, TheExitDoesNotWaitForAReaderThatDoesNotRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        PipeOut stuck;
        log_lines(0, 20000);
        fprintf(stderr, "ending\n");
        exit(3);
      },
      testing::ExitedWithCode(3), "^ending\n$");
}

}  // namespace
