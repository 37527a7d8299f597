// Test helpers for code that touches the per-user folders: a temporary home
// folder, a child process for cases that need folders of their own, and a
// small file reader.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A fresh folder set as HOME, removed again at the end. The per-user folders
// are fixed at the first path request of a process, so a test program sets
// its HOME before that.
struct TempHome {
  std::string path;
  TempHome() {
    char templ[] = "/tmp/vok-home.XXXXXX";
    path = mkdtemp(templ);
    setenv("HOME", path.c_str(), 1);
  }
  ~TempHome() { std::filesystem::remove_all(path); }
};

// Runs body() in a child process, whose gtest failures print there and
// decide its exit status; true when the child passed.
template <class F>
bool in_child(F body) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}
