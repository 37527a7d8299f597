// Tests of the log: whole lines, never a wait for standard output, what is
// dropped counted, and a reader that has gone.
#include "log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "wrapper.h"

namespace {

// Standard output a pipe of two pages (poll counts pages: with one, a single
// write fills it) that the test reads when it chooses; put back at the end.
struct PipeOut {
  int saved = dup(STDOUT_FILENO);
  int ends[2] = {-1, -1};
  PipeOut() {
    fflush(stdout);
    if (pipe2(ends, O_NONBLOCK) != 0) abort();
    fcntl(ends[1], F_SETPIPE_SZ, 8192);
    fcntl(ends[1], F_SETFL, 0);  // the program's stdout blocks as a shell leaves it
    dup2(ends[1], STDOUT_FILENO);
  }
  ~PipeOut() {
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(ends[0]);
    close(ends[1]);
  }
  std::string drain() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    return text;
  }
};

const char PREFIX[] = R"(\[vok [0-9]+\.[0-9][0-9]s \([0-9]+\)\] )";

TEST(Log, FullOutputDropsWholeLinesAndCountsThem) {
  const int lines = 600;
  std::string before, after, again;
  {
    PipeOut out;
    // Far more than the pipe holds, half of the lines written a piece at a time
    // as the hex dump writes them; none of it may wait for a reader.
    for (int i = 0; i < lines; i++) {
      if (i % 2) {
        vok_print("piece %03d", i);
        vok_print(" and the rest of it\n");
      } else {
        vok_log("logged line %03d\n", i);
      }
    }
    before = out.drain();
    vok_log("after\n");
    after = out.drain();
    vok_log("again\n");
    again = out.drain();
  }

  // What went through is whole lines, the first ones, in order.
  std::regex line(std::string("(") + PREFIX +
                  "logged line ([0-9]{3})|piece ([0-9]{3}) and the rest of it)\n");
  int taken = 0;
  for (std::sregex_iterator m(before.begin(), before.end(), line), end; m != end; ++m, ++taken) {
    EXPECT_EQ(std::stoi((*m)[2].matched ? (*m)[2].str() : (*m)[3].str()), taken);
  }
  EXPECT_GT(taken, 10);
  EXPECT_LT(taken, lines);
  EXPECT_TRUE(std::regex_match(before, std::regex(std::string("((") + PREFIX +
                                                  "logged line [0-9]{3}|piece [0-9]{3} and the "
                                                  "rest of it)\n)*")))
      << before;
  // The next line that gets through says how many did not.
  EXPECT_TRUE(std::regex_match(
      after, std::regex(std::string(PREFIX) + std::to_string(lines - taken) +
                        (lines - taken == 1 ? " log line" : " log lines") +
                        " dropped: standard output did not take them\n" + PREFIX + "after\n")))
      << after;
  // And then the log is as before.
  EXPECT_TRUE(std::regex_match(again, std::regex(std::string(PREFIX) + "again\n"))) << again;
}

TEST(Log, OneDroppedLineIsNamedSo) {
  std::string after;
  {
    PipeOut out;
    // Standard output full to the last byte: the next line cannot go.
    fcntl(out.ends[1], F_SETFL, O_NONBLOCK);
    while (write(out.ends[1], "x", 1) == 1) {
    }
    vok_log("lost\n");
    out.drain();
    vok_log("after\n");
    after = out.drain();
  }
  EXPECT_TRUE(std::regex_match(
      after,
      std::regex(std::string(PREFIX) + "1 log line dropped: standard output did not take them\n" +
                 PREFIX + "after\n")))
      << after;
}

// A reader that has gone ends the log, not the program.
TEST(LogDeathTest, ReaderGoneEndsTheLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        wrapper_prepare_process();
        PipeOut gone;
        close(gone.ends[0]);
        vok_log("nobody reads this\n");
        vok_log("nor this\n");
        PipeOut next;
        vok_log("the log has ended\n");
        fprintf(stderr, "alive, %zu bytes logged\n", next.drain().size());
        exit(0);
      },
      testing::ExitedWithCode(0), "^alive, 0 bytes logged\n$");
}

}  // namespace
