// A temporary home folder for code that touches the per-user folders, shared
// by the tests and the fuzz targets, and a small file reader and writer.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A fresh folder set as HOME, removed again at the end. The per-user folders
// are fixed at the first path request of a process, so a program sets its
// HOME before that.
struct TempHome {
  std::string path;
  TempHome() {
    char templ[] = "/tmp/vok-home.XXXXXX";
    if (!mkdtemp(templ)) {
      perror("cannot make a temporary home folder");
      abort();
    }
    path = templ;
    setenv("HOME", path.c_str(), 1);
  }
  ~TempHome() { std::filesystem::remove_all(path); }
};

inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}
