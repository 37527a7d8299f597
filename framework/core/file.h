// file: the storage places and a thin, logged layer of binary file
// operations over them.
//
// Pictures are read from the data path, the working directory. Everything
// the program writes goes into the per-user save folder
// HOME/.tillbrae/<app name>/, with temp/ and doc/ inside it; the platform
// creates these folders at the first path request, so the application name
// must be set before that. Every open and every delete logs one line. The
// places themselves are the platform's wrapper_file_ services (wrapper.h).
// Main thread only: the full-name buffer is shared.
#pragma once

#include <cstddef>
#include <cstdio>

// An open file is the standard library's stream itself; null is failure.
using FILER = FILE;

// Full names: folder + filename (null is the empty string, giving the folder
// itself) in one shared buffer that every call of these four overwrites.
// A name that does not fit, or a folder that is not available, is refused
// with a log line and gives the empty string, which names no file.
char* file_data_path(const char* filename);
char* file_save_path(const char* filename);
char* file_temp_path(const char* filename);
char* file_doc_path(const char* filename);

// Binary read ("rb") and write ("wb": created or truncated) of the file of
// that exact name; null after a "FAIL" log line and the system's error text.
// Only regular files are opened: a folder, FIFO, device or socket is refused
// at once, never waited on, with errno EISDIR (a folder) or ENXIO.
FILER* file_open_read(const char* filename);
FILER* file_open_write(const char* filename);
// file_open_read without its log line, for loaders that log on their own.
FILER* file_open_read_unlogged(const char* filename);
// The same inside one of the places.
FILER* file_open_data_read(const char* filename);
FILER* file_open_save_read(const char* filename);
FILER* file_open_save_write(const char* filename);
FILER* file_open_temp_read(const char* filename);
FILER* file_open_temp_write(const char* filename);
FILER* file_open_doc_read(const char* filename);
FILER* file_open_doc_write(const char* filename);
// Flushes and closes; null is ignored.
void file_close(FILER* file);
// Pushes everything written so far down to the disk (flush, then sync):
// 1, or -1 when that failed.
int file_sync(FILER* file);
// Non-zero once a read or write on the handle has failed.
int file_error(FILER* file);

// The system's result, 0 or negative.
int file_delete(const char* filename);
int file_delete_save(const char* filename);
int file_delete_temp(const char* filename);
int file_delete_doc(const char* filename);
// True for the errno of an open refused because the name is not a regular
// file.
bool file_not_regular_error(int err);
// Renames `from` to `to`, replacing `to` at once; the system's result. A `to`
// that is there but is not a regular file (or a link) is left alone: -1.
int file_rename(const char* from, const char* to);

// The name a replacement of `name` must be renamed to so that a link there
// keeps working: `name` itself (0) when it is no link, else the link's final
// target (1), also when that is not there yet (a link to a file still to be
// made; its folder must be there). -1 with errno when the link leads into a
// folder that is not there (ENOENT), round in a loop (ELOOP), to what is not
// a regular file (EISDIR, ENXIO), or the name does not fit.
int file_link_target(const char* name, char* target, size_t size);
// Creates a new, empty file beside `target` to write its replacement in,
// under a name only this does: target + "." + the application's name +
// "-save." + six random letters or digits. Never opens what is already
// there, a link least of all. The name used is written to `temp` (of `size`
// bytes); logs like file_open_write.
FILER* file_create_temp(const char* target, char* temp, size_t size);
// Removes what file_create_temp may have left beside `target` (a power cut
// during a save): regular files of this user's, with one link, of exactly
// such a name; nothing else there is touched.
void file_remove_stale_temps(const char* target);

// Takes an exclusive advisory lock on the file of that name in the save
// folder (created when missing), held until the process ends or
// file_unlock_save lets it go: 1 when taken, 0 when another process holds it,
// -1 when it cannot be had at all.
int file_lock_save(const char* filename);
void file_unlock_save();

// Values in the machine's byte order.
// The next byte 0 to 255, or -1 at the end or on error.
int file_getc(FILER* file);
// The byte written 0 to 255, or -1.
int file_putc(FILER* file, char c);
// A 4-byte signed integer; -1 at the end or on error (as a stored -1 reads).
int file_getl(FILER* file);
// Writes l as 4 bytes: 1, or 0 on error.
int file_putl(FILER* file, long l);
// A 2-byte signed integer, sign-extended; -1 at the end or on error.
int file_getw(FILER* file);
int file_putw(FILER* file, short w);
// The number of bytes read or written.
int file_read(FILER* file, void* buf, unsigned int length);
int file_write(FILER* file, const void* buf, unsigned int length);
// The size in bytes, the position left where it was; -1 when unknown.
int file_length(FILER* file);
