// file: the storage folders and the logged binary file operations over them.
#include "file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "log.h"
#include "vok.h"
#include "wrapper.h"

// Full names handed out by the four path builders; each call overwrites it.
static char _filepath[2048];

// Size of the stack buffers that hold folder + filename. They are separate from _filepath, so
// opening, deleting or locking in a place leaves a name handed out by the path builders intact.
enum { PLACE_NAME_SIZE = 1024 };

static const char* or_empty(const char* s) {
  return s ? s : "";
}

// folder + filename into buf; 0 (after a log line naming `op`) when the
// folder is not available or the name does not fit.
static int join_name(char* buf, size_t size, const char* folder, const char* filename,
                     const char* op) {
  filename = or_empty(filename);
  if (!folder) {
    vok_log("%s '%s': folder not available, refused\n", op, filename);
    return 0;
  }
  // snprintf returns the length the whole name needs, without its terminator. In a buffer of 1024
  // a name of 1023 characters fits, and one of 1024 is already cut and so refused.
  int n = snprintf(buf, size, "%s%s", folder, filename);
  if (n < 0 || size_t(n) >= size) {
    vok_log("%s '%s': name too long, refused\n", op, filename);
    return 0;
  }
  return 1;
}

static char* build_path(const char* folder, const char* filename, const char* op) {
  if (!join_name(_filepath, sizeof(_filepath), folder, filename, op)) {
    // join_name may have left a cut name in the buffer, which could name some other file, so it is
    // wiped.
    _filepath[0] = 0;
    return _filepath;
  }
  vok_log("%s\n", _filepath);
  return _filepath;
}

char* file_data_path(const char* filename) {
  return build_path(wrapper_file_data_path(), filename, "file_data_path");
}

char* file_save_path(const char* filename) {
  return build_path(wrapper_file_save_path(), filename, "file_save_path");
}

char* file_temp_path(const char* filename) {
  return build_path(wrapper_file_temp_path(), filename, "file_temp_path");
}

char* file_doc_path(const char* filename) {
  return build_path(wrapper_file_doc_path(), filename, "file_doc_path");
}

// Covers both ways a refusal arises: open_regular sets these codes after its look at the opened
// file, and open itself gives them, EISDIR for writing to a folder and ENXIO for writing to a FIFO
// that has no reader.
bool file_not_regular_error(int err) {
  return err == EISDIR || err == ENXIO;
}

// Opens without ever waiting (a FIFO with no writer, a device) and keeps
// only regular files; what the name is was asked of the opened file itself,
// so it cannot change between the look and the open. Null with errno set;
// a name that is not a regular file gives EISDIR (a folder) or ENXIO.
static FILE* open_regular(const char* filename, bool write) {
  // O_TRUNC empties an existing file at the open itself, before anything is written. To keep the
  // old contents until the new are complete, write through file_create_temp and then file_rename.
  int flags = write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
  int fd = open(filename, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // If fstat itself failed, st is still all zero, so the result is ENXIO. errno is set after
    // close, which may change it.
    int err = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    close(fd);
    errno = err;
    return nullptr;
  }
  // O_NONBLOCK was wanted for the open alone; the stream gets a descriptor in the ordinary
  // blocking mode.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, write ? "wb" : "rb");
  // A failed fdopen leaves the descriptor open, so it is closed here. After success the stream
  // owns it, and fclose closes both.
  if (!f) {
    int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}

FILER* file_open_read_unlogged(const char* filename) {
  return open_regular(or_empty(filename), false);
}

// The open's log line, and the system's error text when it failed.
static FILER* report_open(const char* filename, bool write, FILE* f) {
  int err = errno;
  vok_log("file_open_%s '%s': %s\n", write ? "write" : "read", filename, f ? "OK" : "FAIL");
  if (!f && file_not_regular_error(err))
    vok_error("file open failed: '%s' is not a regular file\n", filename);
  else if (!f)
    vok_error("file open failed: %s\n", strerror(errno));
  errno = err;
  return f;
}

static FILER* open_logged(const char* filename, bool write) {
  filename = or_empty(filename);
  return report_open(filename, write, open_regular(filename, write));
}

FILER* file_open_read(const char* filename) {
  return open_logged(filename, false);
}

FILER* file_open_write(const char* filename) {
  return open_logged(filename, true);
}

// `open` here is the parameter, file_open_read or file_open_write, and not the system call. That
// function writes the log line of the open; join_name logs only a refused name.
static FILER* open_in(const char* folder, const char* filename, FILER* (*open)(const char*),
                      const char* op) {
  char name[PLACE_NAME_SIZE];
  if (!join_name(name, sizeof(name), folder, filename, op)) return nullptr;
  return open(name);
}

FILER* file_open_data_read(const char* filename) {
  return open_in(wrapper_file_data_path(), filename, file_open_read, "file_open_data_read");
}

FILER* file_open_save_read(const char* filename) {
  return open_in(wrapper_file_save_path(), filename, file_open_read, "file_open_save_read");
}

FILER* file_open_save_write(const char* filename) {
  return open_in(wrapper_file_save_path(), filename, file_open_write, "file_open_save_write");
}

FILER* file_open_temp_read(const char* filename) {
  return open_in(wrapper_file_temp_path(), filename, file_open_read, "file_open_temp_read");
}

FILER* file_open_temp_write(const char* filename) {
  return open_in(wrapper_file_temp_path(), filename, file_open_write, "file_open_temp_write");
}

FILER* file_open_doc_read(const char* filename) {
  return open_in(wrapper_file_doc_path(), filename, file_open_read, "file_open_doc_read");
}

FILER* file_open_doc_write(const char* filename) {
  return open_in(wrapper_file_doc_path(), filename, file_open_write, "file_open_doc_write");
}

// Reports no failure, so a caller that must know its data was written asks file_sync before
// closing.
void file_close(FILER* file) {
  if (!file) return;
  fflush(file);
  fclose(file);
}

int file_sync(FILER* file) {
  // ferror stays set after an earlier failed write, which a later successful fflush would not
  // show. fflush comes before fsync because fsync knows nothing of bytes still in the stream's
  // buffer.
  if (fflush(file) != 0 || ferror(file)) return -1;
  return fsync(fileno(file)) == 0 ? 1 : -1;
}

int file_error(FILER* file) {
  return ferror(file);
}

int file_delete(const char* filename) {
  filename = or_empty(filename);
  vok_log("delete '%s'\n", filename);
  int r = remove(filename);
  if (r != 0) vok_error("file delete failed: %s\n", strerror(errno));
  return r;
}

static int delete_in(const char* folder, const char* filename, const char* op) {
  char name[PLACE_NAME_SIZE];
  if (!join_name(name, sizeof(name), folder, filename, op)) return -1;
  return file_delete(name);
}

int file_delete_save(const char* filename) {
  return delete_in(wrapper_file_save_path(), filename, "file_delete_save");
}

int file_delete_temp(const char* filename) {
  return delete_in(wrapper_file_temp_path(), filename, "file_delete_temp");
}

int file_delete_doc(const char* filename) {
  return delete_in(wrapper_file_doc_path(), filename, "file_delete_doc");
}

// The name a missing file at `path` would be made under: its folder as the
// system names it, and its own last part, which must be a file's name.
static int name_to_make(const std::string& path, char* target, size_t size) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") {
    errno = EISDIR;
    return -1;
  }
  char real[PATH_MAX];
  if (!realpath(folder.c_str(), real)) return -1;
  struct stat st {};
  if (stat(real, &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  int n = snprintf(target, size, "%s%s%s", real, strcmp(real, "/") == 0 ? "" : "/", last.c_str());
  if (n < 0 || size_t(n) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 1;
}

int file_link_target(const char* name, char* target, size_t size) {
  struct stat st {};
  if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) {
    if (strlen(name) >= size) {
      errno = ENAMETOOLONG;
      return -1;
    }
    strcpy(target, name);
    return 0;
  }
  // Followed a link at a time, so that a link to a file not made yet (a
  // dotfiles folder set up before the first start) names where to make it.
  std::string path = name;
  for (int hops = 0; S_ISLNK(st.st_mode); hops++) {
    char to[PATH_MAX];
    ssize_t n = hops < 40 ? readlink(path.c_str(), to, sizeof to - 1) : -1;
    if (hops >= 40) errno = ELOOP;
    if (n < 0) return -1;
    to[n] = 0;
    size_t slash = path.rfind('/');
    path = to[0] == '/' || slash == std::string::npos ? std::string(to)
                                                      : path.substr(0, slash + 1) + to;
    if (lstat(path.c_str(), &st) != 0)
      return errno == ENOENT ? name_to_make(path, target, size) : -1;
  }
  char real[PATH_MAX];
  if (!realpath(path.c_str(), real)) return -1;
  if (stat(real, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    return -1;
  }
  if (strlen(real) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  strcpy(target, real);
  return 1;
}

// A replacement is written beside its target (a rename only replaces within
// one file system) under a name that only this program makes: the target's
// name, "." and the application's name, "-save." and six letters or digits,
// settings.cfg.vokterra-save.k3Jq9x say. Only such names are ever removed as
// left over, so a file of the user's is never taken for one.
static const char UNIQUE_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
enum { UNIQUE_LEN = 6 };

static std::string temp_prefix(const char* target_name) {
  const char* app = vok_app_name();
  return std::string(target_name) + "." + (app && *app ? app : "vok") + "-save.";
}

static void fill_unique(char* out) {
  unsigned char bytes[UNIQUE_LEN];
  if (getentropy(bytes, sizeof bytes) != 0) {
    // No entropy to be had: the process, the time and a count still differ
    // (and O_EXCL tries again on a clash).
    static unsigned int calls = 0;
    unsigned long long v = static_cast<unsigned long long>(getpid()) << 32 ^
                           static_cast<unsigned long long>(time(nullptr)) ^
                           ++calls * 0x9E3779B97F4A7C15ull;
    for (unsigned char& b : bytes) {
      v = v * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<unsigned char>(v >> 56);
    }
  }
  for (int i = 0; i < UNIQUE_LEN; i++) out[i] = UNIQUE_CHARS[bytes[i] % (sizeof UNIQUE_CHARS - 1)];
}

FILER* file_create_temp(const char* target, char* temp, size_t size) {
  std::string prefix = temp_prefix(or_empty(target));
  if (prefix.size() + UNIQUE_LEN >= size) {
    vok_log("file_create_temp '%s': name too long, refused\n", or_empty(target));
    errno = ENAMETOOLONG;
    return nullptr;
  }
  memcpy(temp, prefix.c_str(), prefix.size());
  temp[prefix.size() + UNIQUE_LEN] = 0;
  // O_EXCL never opens what is there, a link included.
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; tries++) {
    fill_unique(temp + prefix.size());
    fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (fd >= 0 && !f) {
    int err = errno;
    close(fd);
    unlink(temp);
    errno = err;
  }
  return report_open(temp, true, f);
}

namespace {
struct STALE_TEMPS {
  std::string folder;
  std::string prefix;  // the temporary names' part before the unique letters
};
}  // namespace

static bool unique_part(const char* s) {
  for (int i = 0; i < UNIQUE_LEN; i++)
    if (!s[i] || !strchr(UNIQUE_CHARS, s[i])) return false;
  return s[UNIQUE_LEN] == 0;
}

static int remove_if_stale(const char*, const char* entry, void* data) {
  const STALE_TEMPS* stale = static_cast<const STALE_TEMPS*>(data);
  size_t n = stale->prefix.size();
  if (strncmp(entry, stale->prefix.c_str(), n) != 0 || !unique_part(entry + n)) return 1;
  std::string full = stale->folder + entry;
  struct stat st {};
  // What file_create_temp made: a file of this user's with one name.
  if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      st.st_nlink == 1)
    file_delete(full.c_str());
  return 1;
}

void file_remove_stale_temps(const char* target) {
  target = or_empty(target);
  const char* slash = strrchr(target, '/');
  STALE_TEMPS stale;
  stale.folder = slash ? std::string(target, size_t(slash - target) + 1) : "./";
  stale.prefix = temp_prefix(slash ? slash + 1 : target);
  wrapper_file_dir_walk(stale.folder.c_str(), &stale, remove_if_stale);
}

int file_rename(const char* from, const char* to) {
  from = or_empty(from);
  to = or_empty(to);
  vok_log("rename '%s' -> '%s'\n", from, to);
  // What stands in the way is only replaced when it is a file (or a link):
  // a FIFO, device or socket someone put there is left alone.
  struct stat st {};
  if (lstat(to, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    vok_error("file rename failed: '%s' is not a regular file\n", to);
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    return -1;
  }
  int r = rename(from, to);
  if (r != 0) vok_error("file rename failed: %s\n", strerror(errno));
  return r;
}

// The descriptor that holds the lock, -1 while none is held.
static int lock_fd_ = -1;

void file_unlock_save() {
  if (lock_fd_ < 0) return;
  close(lock_fd_);
  lock_fd_ = -1;
}

int file_lock_save(const char* filename) {
  char name[PLACE_NAME_SIZE];
  if (!join_name(name, sizeof(name), wrapper_file_save_path(), filename, "file_lock_save"))
    return -1;
  int fd = open(name, O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
    errno = ENXIO;
  }
  if (fd < 0) {
    vok_log("file_lock_save '%s': FAIL (%s)\n", name, strerror(errno));
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Kept open, and so held, until the process ends or lets it go.
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = fd;
    vok_log("file_lock_save '%s': OK\n", name);
    return 1;
  }
  int err = errno;
  close(fd);
  if (err == EWOULDBLOCK) {
    vok_log("file_lock_save '%s': held by another process\n", name);
    return 0;
  }
  vok_log("file_lock_save '%s': FAIL (%s)\n", name, strerror(err));
  return -1;
}

int file_getc(FILER* file) {
  int c = fgetc(file);
  return c == EOF ? -1 : c;
}

int file_putc(FILER* file, char c) {
  int r = fputc(static_cast<unsigned char>(c), file);
  return r == EOF ? -1 : r;
}

int file_getl(FILER* file) {
  int32_t v;
  // Fewer than 4 bytes left count as the end, so a cut-off value gives -1 and not a partial
  // number.
  if (fread(&v, sizeof(v), 1, file) != 1) return -1;
  return v;
}

int file_putl(FILER* file, long l) {
  // Where long has 8 bytes only the low 32 bits are kept: 4294967297 is stored as 1.
  int32_t v = static_cast<int32_t>(l);
  return fwrite(&v, sizeof(v), 1, file) == 1;
}

int file_getw(FILER* file) {
  int16_t v;
  if (fread(&v, sizeof(v), 1, file) != 1) return -1;
  return v;
}

int file_putw(FILER* file, short w) {
  int16_t v = w;
  return fwrite(&v, sizeof(v), 1, file) == 1;
}

int file_read(FILER* file, void* buf, unsigned int length) {
  // With an item size of 1 the result counts bytes, so a read of 100 with 30 left returns 30.
  return int(fread(buf, 1, length, file));
}

int file_write(FILER* file, const void* buf, unsigned int length) {
  return int(fwrite(buf, 1, length, file));
}

int file_length(FILER* file) {
  long pos = ftell(file);
  // Seeking to the end first writes out buffered data, so bytes just written are counted. A stream
  // that cannot seek gives -1.
  if (pos < 0 || fseek(file, 0, SEEK_END) != 0) return -1;
  long end = ftell(file);
  fseek(file, pos, SEEK_SET);
  return int(end);
}
