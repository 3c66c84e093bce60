// Whole-file operations on str paths, used everywhere instead of streams:
// read a file into a str, rewrite or append one (parent directories are made
// on the way), test, remove, rename and list. Failures are results plus a log
// line; a rewrite goes through a temporary file, so it never leaves half a file.
#pragma once
#include <cstdint>
#include <list>

#include "core/string/str.h"

// One entry of a directory listing. A symbolic link is followed one level:
// is_dir and size then describe its target.
struct dir_entry {
    dir_entry() = default;
    dir_entry(const dir_entry& other) = default;
    dir_entry& operator=(const dir_entry& other) = default;
    ~dir_entry() = default;

    str name;
    bool is_dir = false;
    // The entry is a symbolic link; is_dir and size then describe its target.
    bool is_link = false;
    int32_t size = 0;
};

// The whole content; empty when the path is empty or the file cannot be opened
// or read. quiet keeps a failed fstat out of the log.
str read_whole_file(const str& path, bool quiet = false);
// Replaces the file with content: the bytes go to a temporary file in the same
// folder, which is synced and renamed over the path. On failure the old file
// (if any) is untouched, no temporary is left and the result is false.
// Missing parent directories are created.
[[nodiscard]] bool write_whole_file(const str& content, const str& path);
// What the log says of a failed write's errno: the system's words, or that
// the write took no bytes (which gives no errno).
str write_error_text(int error);
// Appends content, creating the file and missing parent directories. A failed
// append may leave the part that was written.
[[nodiscard]] bool append_file(const str& content, const str& path);
// The file opens for reading and is not empty.
bool file_exists(const str& path);
// 0 when the file cannot be opened or examined.
int32_t file_size(const str& path);
// Seconds since 1970; 0 when the file cannot be opened or examined.
int32_t file_mtime(const str& path);
bool is_directory(const str& path);
// Creates every directory named in the path except its last component.
void make_directories(const str& path);
// The paths of these two are used as given, without turning backslashes.
bool remove_file(const str& path, bool quiet = false);
bool rename_file(const str& old_path, const str& new_path);
// The absolute path of the running program; empty when the system does not
// say.
str running_program_file();
// Appends one entry per directory entry except "." and "..", in the order the
// system reads them; a directory that cannot be opened appends nothing.
void list_directory(std::list<dir_entry>& entries, const str& path);
