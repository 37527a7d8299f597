// Tests of the storage folders and file operations, on a temporary home.
#include "file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "temp_home.h"
#include "vok.h"
#include "wrapper.h"

namespace {

namespace fs = std::filesystem;

bool is_dir(const std::string& p) {
  return fs::is_directory(p);
}

// Runs body() in a child process, whose gtest failures print there and
// decide its exit status; true when the child passed.
template <class F>
bool in_child(F body) {
  // Text still in the stdio buffer at the fork would be copied into the child and printed twice,
  // once by each process.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    fflush(stdout);
    // _exit runs no atexit handlers or destructors and flushes nothing, hence the fflush before
    // it. A failed ASSERT in body() just returns from body(), so this line still turns it into
    // status 1. The child also inherits failures recorded before the fork and then reports failure
    // itself.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status and counts as failed, so a crash in body() fails
  // the calling test without ending it.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The per-user folders are fixed at the first path request of a process, so
// every test that asks for a path does so in a child of its own; this
// process never asks.
class Paths : public testing::Test {
 protected:
  TempHome home;
};

TEST_F(Paths, FoldersUnderHomeAreMadeAtTheFirstRequest) {
  // In both rows the temp and doc folders lie inside the save folder.
  struct Case {
    const char* app;
    const char* save;
    const char* temp;
    const char* doc;
  } cases[] = {
      {"vokterra", "/.tillbrae/vokterra/", "/.tillbrae/vokterra/temp/", "/.tillbrae/vokterra/doc/"},
      {"", "/.tillbrae/", "/.tillbrae/temp/", "/.tillbrae/doc/"},
  };
  for (const Case& c : cases) {
    // The folders left by the previous row go first, so the is_dir checks below prove that this
    // row's child made its own.
    fs::remove_all(home.path + "/.tillbrae");
    EXPECT_TRUE(in_child([&] {
      vok_set_app_name(c.app);
      EXPECT_STREQ(wrapper_file_data_path(), "./");
      EXPECT_EQ(wrapper_file_save_path(), home.path + c.save);
      EXPECT_EQ(wrapper_file_temp_path(), home.path + c.temp);
      EXPECT_EQ(wrapper_file_doc_path(), home.path + c.doc);
      for (const char* folder : {"/.tillbrae/", c.save, c.temp, c.doc})
        EXPECT_TRUE(is_dir(home.path + folder)) << folder;
    })) << "app '"
        << c.app << "'";
  }
}

TEST_F(Paths, FullNamesShareOneBufferAndAreLogged) {
  EXPECT_TRUE(in_child([&] {
    vok_set_app_name("vokterra");
    std::string save = home.path + "/.tillbrae/vokterra/";
    // A null name gives the folder alone. This request comes before the capture, so whatever the
    // first path request logs stays out of the text searched below.
    EXPECT_EQ(std::string(file_save_path(nullptr)), save);
    LogCapture capture;
    char* a = file_save_path("a");
    EXPECT_EQ(std::string(a), save + "a");
    // This call overwrites what a points to: a read as the save name before it and reads "./b"
    // after it. A caller must copy a full name before asking for the next one.
    char* b = file_data_path("b");
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "./b");
    EXPECT_STREQ(file_temp_path("t"), (save + "temp/t").c_str());
    EXPECT_STREQ(file_doc_path("d"), (save + "doc/d").c_str());
    std::string log = capture.text();
    // With the "] " in front and the newline behind, the name has to be the whole message after
    // the log prefix, not a part of a longer line.
    for (std::string line : {save + "a", std::string("./b"), save + "temp/t", save + "doc/d"})
      EXPECT_NE(log.find("] " + line + "\n"), std::string::npos) << log;
  }));
}

TEST_F(Paths, PlaceOpensWriteReadAndDeleteInsideTheirFolder) {
  EXPECT_TRUE(in_child([&] {
    vok_set_app_name("vokterra");
    std::string save = home.path + "/.tillbrae/vokterra/";
    // The four tables run in parallel: index i picks the writer, reader, deleter and subfolder of
    // the same place, so their order must match.
    FILER* (*writers[])(const char*) = {file_open_save_write, file_open_temp_write,
                                        file_open_doc_write};
    FILER* (*readers[])(const char*) = {file_open_save_read, file_open_temp_read,
                                        file_open_doc_read};
    int (*deleters[])(const char*) = {file_delete_save, file_delete_temp, file_delete_doc};
    const char* folders[] = {"", "temp/", "doc/"};
    for (int i = 0; i < 3; i++) {
      LogCapture capture;
      FILER* f = writers[i]("x.bin");
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(file_putc(f, 'v'), 'v');
      file_close(f);
      std::string name = save + folders[i] + "x.bin";
      // Reading the file by its full name, past the place functions, shows that the byte reached
      // the disk in the expected folder. A writer and reader that shared a wrong folder would
      // still agree with each other.
      EXPECT_EQ(read_file(name), "v");
      f = readers[i]("x.bin");
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(file_getc(f), 'v');
      file_close(f);
      EXPECT_EQ(deleters[i]("x.bin"), 0);
      EXPECT_FALSE(fs::exists(name));
      std::string log = capture.text();
      for (std::string line : {"file_open_write '" + name + "': OK\n",
                               "file_open_read '" + name + "': OK\n", "delete '" + name + "'\n"})
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
  }));
}

TEST_F(Paths, MissingFileFailsWithTheSystemsErrorText) {
  EXPECT_TRUE(in_child([&] {
    vok_set_app_name("vokterra");
    LogCapture capture;
    capture_errors();
    EXPECT_EQ(file_open_save_read("missing.cfg"), nullptr);
    EXPECT_LT(file_delete_save("missing.cfg"), 0);
    std::string err = captured_errors();
    std::string log = capture.text();
    std::string name = home.path + "/.tillbrae/vokterra/missing.cfg";
    EXPECT_NE(log.find("file_open_read '" + name + "': FAIL\n"), std::string::npos) << log;
    EXPECT_NE(err.find("file open failed: No such file or directory"), std::string::npos) << err;
    EXPECT_NE(err.find("file delete failed: No such file or directory"), std::string::npos) << err;
  }));
}

// One copy of a program holds the lock; every other open of it, in this
// process or another, finds it taken until the holder ends.
TEST_F(Paths, SaveLockIsHeldUntilTheHolderEnds) {
  EXPECT_TRUE(in_child([&] {
    vok_set_app_name("vokterra");
    std::string name = home.path + "/.tillbrae/vokterra/settings.cfg.lock";
    LogCapture capture;
    EXPECT_EQ(file_lock_save("settings.cfg.lock"), 1);
    // The second call comes from the process that already holds the lock and must still get 0.
    // POSIX record locks belong to the process and would let it through, so the lock has to
    // conflict between separate opens.
    EXPECT_EQ(file_lock_save("settings.cfg.lock"), 0);
    EXPECT_TRUE(in_child([] { EXPECT_EQ(file_lock_save("settings.cfg.lock"), 0); }));
    std::string log = capture.text();
    EXPECT_NE(log.find("file_lock_save '" + name + "': OK\n"), std::string::npos) << log;
    EXPECT_NE(log.find("file_lock_save '" + name + "': held by another process\n"),
              std::string::npos)
        << log;
  }));
  // Its holder gone, the lock is free again; a lock name that is a FIFO is
  // refused without waiting.
  EXPECT_TRUE(in_child([&] {
    vok_set_app_name("vokterra");
    EXPECT_EQ(file_lock_save("settings.cfg.lock"), 1);
    std::string fifo = home.path + "/.tillbrae/vokterra/fifo.lock";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The three results differ: 1 when the lock was taken, 0 when another open holds it, -1 when
    // the name cannot be used as a lock.
    EXPECT_EQ(file_lock_save("fifo.lock"), -1);
  }));
}

TEST_F(Paths, HomeFromThePasswordDatabaseWhenUnsetOrEmpty) {
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // Copied at once, because getpwuid returns static storage that a later password lookup may
  // overwrite.
  std::string pw_home = pw->pw_dir;
  // Folders made in the real home folder are removed again, the maker
  // folder only when this test made it.
  bool had_maker = fs::exists(pw_home + "/.tillbrae");
  // This name differs from the one in the other tests, so the clean-up below cannot delete the
  // folder of a program called vokterra in the real home.
  const char* app = "vok-file-test";
  for (bool unset : {true, false}) {
    EXPECT_TRUE(in_child([&] {
      if (unset)
        unsetenv("HOME");
      else
        setenv("HOME", "", 1);
      vok_set_app_name(app);
      LogCapture capture;
      const char* save = wrapper_file_save_path();
      std::string log = capture.text();
      ASSERT_NE(save, nullptr);
      EXPECT_EQ(std::string(save), pw_home + "/.tillbrae/" + app + "/");
      // An account may have a home it cannot write to. The path and the log message are expected
      // even then, but the folder is looked for just when it could be made.
      if (access(pw_home.c_str(), W_OK) == 0) {
        EXPECT_TRUE(is_dir(save));
      }
      EXPECT_NE(log.find("HOME not set, using '" + pw_home + "' from the password database"),
                std::string::npos)
          << log;
    }));
    // The parent cleans up after the child has ended, so the folders go even when the child
    // failed. remove_all accepts a path that does not exist.
    fs::remove_all(pw_home + "/.tillbrae/" + app);
    if (!had_maker) fs::remove_all(pw_home + "/.tillbrae");
  }
}

TEST_F(Paths, NamesThatDoNotFitAreRefused) {
  // A home folder too long for the 512-byte folder buffers: no folder at all.
  std::string long_home = home.path;
  // Five parts of 101 characters add 505 to the temporary home, and "/.tillbrae/" adds 11 more,
  // which already makes 516. Each part stays short enough for the file system to accept as a
  // folder name.
  for (int i = 0; i < 5; i++) long_home += "/" + std::string(100, 'h');
  // The long home really exists, so the refusals below come from its length and not from a missing
  // folder.
  fs::create_directories(long_home);
  EXPECT_TRUE(in_child([&] {
    setenv("HOME", long_home.c_str(), 1);
    vok_set_app_name("vokterra");
    LogCapture capture;
    EXPECT_EQ(wrapper_file_save_path(), nullptr);
    EXPECT_EQ(wrapper_file_temp_path(), nullptr);
    // The wrapper calls report a missing folder with null, but the full-name call returns an empty
    // string, so its callers must test for that instead.
    EXPECT_STREQ(file_save_path("settings.cfg"), "");
    EXPECT_EQ(file_open_save_write("settings.cfg"), nullptr);
    EXPECT_LT(file_delete_save("settings.cfg"), 0);
    std::string log = capture.text();
    EXPECT_NE(log.find("home folder name too long"), std::string::npos) << log;
    EXPECT_NE(log.find("file_open_save_write 'settings.cfg': folder not available, refused\n"),
              std::string::npos)
        << log;
    EXPECT_STREQ(wrapper_file_data_path(), "./");
  }));
  EXPECT_FALSE(fs::exists(long_home + "/.tillbrae"));

  // A folder that fits, with file names too long for the full-name buffers
  // (1024 bytes for the place opens, 2048 for the shared one).
  EXPECT_TRUE(in_child([&] {
    // The setenv above changed the environment of the earlier child alone, so HOME is the short
    // folder again here.
    vok_set_app_name("vokterra");
    std::string save = wrapper_file_save_path();
    // Sized so that folder and name together make 1100 characters: too long for a 1024-byte
    // buffer, short enough for a 2048-byte one. The same name is therefore refused by the open and
    // accepted by file_save_path.
    std::string name1100(1100 - save.size(), 'n');
    std::string name2100(2100, 'n');
    LogCapture capture;
    EXPECT_EQ(file_open_save_write(name1100.c_str()), nullptr);
    EXPECT_EQ(std::string(file_save_path(name1100.c_str())), save + name1100);
    EXPECT_STREQ(file_save_path(name2100.c_str()), "");
    std::string log = capture.text();
    EXPECT_NE(log.find("file_open_save_write '" + name1100 + "': name too long, refused\n"),
              std::string::npos);
    EXPECT_NE(log.find("file_save_path '" + name2100 + "': name too long, refused\n"),
              std::string::npos);
    // Counting the entries shows that the refused open did not create a file under a shortened
    // name.
    EXPECT_EQ(std::distance(fs::directory_iterator(save), fs::directory_iterator()),
              2);  // temp/, doc/
  }));
}

// Reading and writing values: on plain files named in full, which asks for
// no per-user folder.
class Values : public testing::Test {
 protected:
  TempHome dir;
  std::string name(const char* n) { return dir.path + "/" + n; }
};

// What is not a regular file is refused at once, for reading and writing,
// and never replaced by a rename: none of these opens may wait (a FIFO
// without a writer or reader would block a plain open for good).
TEST_F(Values, ThingsThatAreNotRegularFilesAreRefusedAtOnce) {
  std::string fifo = name("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string folder = name("folder");
  fs::create_directory(folder);
  std::string sock = name("sock");
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const struct {
    std::string name;
    int err;
  } cases[] = {{fifo, ENXIO}, {folder, EISDIR}, {sock, ENXIO}, {"/dev/null", ENXIO}};
  for (const auto& c : cases) {
    for (bool write : {false, true}) {
      if (write && c.name == "/dev/null") continue;  // not ours to touch
      LogCapture capture;
      capture_errors();
      errno = 0;
      FILER* f = write ? file_open_write(c.name.c_str()) : file_open_read(c.name.c_str());
      int err = errno;
      std::string errors = captured_errors();
      std::string log = capture.text();
      EXPECT_EQ(f, nullptr) << c.name << (write ? " write" : " read");
      if (f) file_close(f);
      EXPECT_EQ(err, c.err) << c.name;
      EXPECT_TRUE(file_not_regular_error(err)) << c.name;
      std::string how = write ? "write" : "read";
      EXPECT_NE(log.find("file_open_" + how + " '" + c.name + "': FAIL\n"), std::string::npos)
          << log;
      EXPECT_NE(errors.find("file open failed: '" + c.name + "' is not a regular file\n"),
                std::string::npos)
          << errors;
    }
  }
  EXPECT_FALSE(file_not_regular_error(ENOENT));
  write_file(name("new"), "new");
  for (const std::string& to : {fifo, folder, sock}) {
    LogCapture capture;
    capture_errors();
    EXPECT_EQ(file_rename(name("new").c_str(), to.c_str()), -1) << to;
    captured_errors();
    capture.text();
  }
  struct stat st {};
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(read_file(name("new")), "new");
  close(s);
}

TEST_F(Values, WordsAreSignExtendedLittleEndian) {
  struct Case {
    std::string bytes;
    int value;
  } cases[] = {{"\xFF\x7F", 32767},
               {"\xFE\xFF", -2},
               {std::string("\x01\0", 2), 1},
               {std::string("\0\x80", 2), -32768}};
  for (const Case& c : cases) {
    // The low byte comes first: FE FF is 0xFFFE, or 65534, which as a signed 16-bit word is 65534
    // - 65536 = -2. The two values holding a zero byte are built with an explicit length, since a
    // plain literal would end there.
    write_file(name("w"), c.bytes);
    FILER* f = file_open_read(name("w").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_getw(f), c.value);
    EXPECT_EQ(file_getw(f), -1);  // at the end
    file_close(f);
  }
}

TEST_F(Values, RoundTripOfEveryKind) {
  FILER* f = file_open_write(name("v").c_str());
  ASSERT_NE(f, nullptr);
  // The result is the byte as 0..255, so 0xF0 comes back as 240 even where char is signed.
  EXPECT_EQ(file_putc(f, char(0xF0)), 0xF0);
  EXPECT_EQ(file_putl(f, -1), 1);
  EXPECT_EQ(file_putl(f, 0x12345678), 1);
  EXPECT_EQ(file_putw(f, -300), 1);
  EXPECT_EQ(file_write(f, "abc", 3), 3);
  file_close(f);
  // 1 + 4 + 4 + 2 + 3 = 14 bytes, low byte first throughout; -300 is 0xFED4 and is stored as D4
  // FE. The literal is split before "abc" because those letters are hex digits and would join the
  // \xFE escape.
  EXPECT_EQ(read_file(name("v")), std::string("\xF0\xFF\xFF\xFF\xFF\x78\x56\x34\x12\xD4\xFE"
                                              "abc",
                                              14));

  f = file_open_read(name("v").c_str());
  EXPECT_EQ(file_getc(f), 0xF0);
  EXPECT_EQ(file_getl(f), -1);
  EXPECT_EQ(file_getl(f), 0x12345678);
  EXPECT_EQ(file_getw(f), -300);
  char buf[8] = {};
  // Eight bytes are asked for and three are left, so the short count is returned. The zeroed
  // buffer supplies the terminator for the string comparison.
  EXPECT_EQ(file_read(f, buf, sizeof(buf)), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(file_getc(f), -1);
  // The end of the file gives -1, the same result as the stored -1 read above, so a caller cannot
  // tell the two apart by the value.
  EXPECT_EQ(file_getl(f), -1);
  file_close(f);
  file_close(nullptr);
}

TEST_F(Values, LengthLeavesThePosition) {
  write_file(name("len"), std::string(4172, 'x'));
  FILER* f = file_open_read(name("len").c_str());
  // Moves the position to 2, so the checks show that the length covers the whole file, not the
  // rest of it, and that the position is put back.
  file_getw(f);
  EXPECT_EQ(file_length(f), 4172);
  EXPECT_EQ(ftell(f), 2);
  file_close(f);
}

// Passed to the walk as its data pointer: it collects the names and says after how many to stop.
// The default is too high to be reached.
struct Walk {
  std::vector<std::string> names;
  int stop_after = 1 << 30;
};

int walk_callback(const char* path, const char* name, void* data) {
  (void)path;
  Walk* w = static_cast<Walk*>(data);
  w->names.push_back(name);
  // 1 continues the walk and 0 ends it. The name is stored before the count is compared, so
  // stop_after = 1 still records the first entry.
  return int(w->names.size()) < w->stop_after ? 1 : 0;
}

TEST_F(Values, DirWalkInSortedOrderStopsAtZero) {
  for (const char* n : {"b", "a", "c"}) write_file(name(n), "");
  Walk all;
  EXPECT_EQ(wrapper_file_dir_walk(dir.path.c_str(), &all, walk_callback), 1);
  // The files were made in the order b, a, c. The entries "." and ".." are reported too, so a
  // callback that must not see them has to skip them itself.
  EXPECT_EQ(all.names, (std::vector<std::string>{".", "..", "a", "b", "c"}));
  Walk one;
  one.stop_after = 1;
  // The walk returns 1 when it ran to the end, 0 when the callback stopped it, and -1 when the
  // folder could not be read.
  EXPECT_EQ(wrapper_file_dir_walk(dir.path.c_str(), &one, walk_callback), 0);
  EXPECT_EQ(one.names.size(), 1u);
  EXPECT_EQ(wrapper_file_dir_walk(name("none").c_str(), &all, walk_callback), -1);
}

TEST_F(Values, MkdirReportsExistingFolders) {
  EXPECT_EQ(wrapper_mkdir(name("m").c_str()), 0);
  // An existing folder counts as a failure and is left in place, so a caller that merely needs the
  // folder to be there cannot take -1 as proof that it is missing.
  EXPECT_EQ(wrapper_mkdir(name("m").c_str()), -1);
  EXPECT_TRUE(is_dir(name("m")));
}

}  // namespace
