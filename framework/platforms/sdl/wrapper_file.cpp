// wrapper_file: the desktop's storage places. Pictures come from the working
// directory; the per-user folders live under the home folder
// (HOME/.tillbrae/<app>/ with temp/ and doc/), made once per process at the
// first path request.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log.h"
#include "vok.h"
#include "wrapper.h"

enum { FOLDER_SIZE = 512 };

static char savepath[FOLDER_SIZE];
static char temppath[FOLDER_SIZE];
static char docpath[FOLDER_SIZE];
static int paths_done;
static int paths_ok;

// HOME, or the password database's entry when HOME is unset or empty (an
// empty HOME would put the folders at the root of the file system).
static const char* home_folder() {
  const char* home = getenv("HOME");
  if (home && *home) return home;
  const passwd* pw = getpwuid(getuid());
  if (pw && pw->pw_dir && *pw->pw_dir) {
    vok_log("HOME not set, using '%s' from the password database\n", pw->pw_dir);
    return pw->pw_dir;
  }
  return nullptr;
}

static int format_folder(char* buf, const char* fmt, const char* home, const char* app) {
  int n = snprintf(buf, FOLDER_SIZE, fmt, home, app);
  return n >= 0 && n < FOLDER_SIZE;
}

static void init_paths() {
  if (paths_done) return;
  paths_done = 1;

  const char* name = vok_app_name();
  char app[FOLDER_SIZE];
  int app_fits = snprintf(app, sizeof(app), "%s%s", name, *name ? "/" : "") < FOLDER_SIZE;

  const char* home = home_folder();
  if (!home) {
    vok_log("no home folder: per-user folders not available\n");
    return;
  }
  char maker[FOLDER_SIZE];
  // A name that does not fit is refused as a whole: a shortened folder name
  // would point somewhere else.
  if (!app_fits || !format_folder(maker, "%s/.tillbrae/%s", home, "") ||
      !format_folder(savepath, "%s/.tillbrae/%s", home, app) ||
      !format_folder(temppath, "%s/.tillbrae/%stemp/", home, app) ||
      !format_folder(docpath, "%s/.tillbrae/%sdoc/", home, app)) {
    vok_log("home folder name too long: per-user folders not available\n");
    return;
  }
  // A folder that exists already is the normal case.
  wrapper_mkdir(maker);
  wrapper_mkdir(savepath);
  wrapper_mkdir(temppath);
  wrapper_mkdir(docpath);
  paths_ok = 1;
}

const char* wrapper_file_data_path() {
  init_paths();
  return "./";
}

const char* wrapper_file_save_path() {
  init_paths();
  return paths_ok ? savepath : nullptr;
}

const char* wrapper_file_temp_path() {
  init_paths();
  return paths_ok ? temppath : nullptr;
}

const char* wrapper_file_doc_path() {
  init_paths();
  return paths_ok ? docpath : nullptr;
}

int wrapper_mkdir(const char* path) {
  return mkdir(path, 0777);
}

int wrapper_file_dir_walk(const char* path, void* data,
                          int (*callback)(const char* path, const char* name, void* data)) {
  dirent** list = nullptr;
  int n = scandir(path, &list, nullptr, alphasort);
  if (n < 0) return -1;
  int result = 1;
  int i = 0;
  for (; i < n && result > 0; i++) result = callback(path, list[i]->d_name, data);
  for (i = 0; i < n; i++) free(list[i]);
  free(list);
  return result;
}

static bool has_folder(const std::string& base, const char* subfolder) {
  struct stat st {};
  return stat((base + "/" + subfolder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void wrapper_file_report_missing_data(const char* subfolder) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) snprintf(cwd, sizeof cwd, ".");
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = 0;
  // Where a build or an installed tree keeps the data beside the program:
  // its own folder, the one above (build/), or the installed share folder.
  std::string found;
  if (exe[0]) {
    std::string dir(exe, strrchr(exe, '/') - exe);
    for (const std::string& c :
         {dir, dir + "/..", dir + "/../../share/" + std::string(vok_app_name())}) {
      char real[PATH_MAX];
      if (has_folder(c, subfolder) && realpath(c.c_str(), real)) {
        found = real;
        break;
      }
    }
  }
  const char* cwd_sep = strcmp(cwd, "/") == 0 ? "" : "/";
  if (!found.empty()) {
    vok_error(
        "%s: no pictures in %s%s%s (read from the folder it is started in): start it as "
        "cd '%s' && '%s'\n",
        vok_app_name(), cwd, cwd_sep, subfolder, found.c_str(), exe);
  } else {
    vok_error(
        "%s: no pictures in %s%s%s (read from the folder it is started in): start it "
        "from the folder that holds %s, or through the installed %s launcher\n",
        vok_app_name(), cwd, cwd_sep, subfolder, subfolder, vok_app_name());
  }
}
