// Tar archives in the old Unix (V7) layout: 512-byte headers of octal text
// fields without the ustar magic or owner names. An archive is built in
// memory as a list of blocks that share the members' buffers, so a download
// is sent block by block and never joined; the reader splits an archive into
// its regular files by name. Member names are relative paths, so that no
// archive read back can name a file outside the folder it is unpacked in.
#pragma once
#include <cstdint>
#include <list>
#include <map>

#include "core/string/str.h"

class tar_file {
public:
    // Every header carries the current time unless clear_time is called.
    tar_file();
    tar_file(const tar_file&) = delete;
    tar_file& operator=(const tar_file&) = delete;
    ~tar_file() = default;

    // The largest archive in bytes, end blocks included; 0 or less: none.
    void set_limit(int64_t bytes) { limit = bytes; }
    // A fixed time (2009-12-22 00:00:00 UTC) in every later header, so that
    // the same members always give the same bytes.
    void clear_time();
    // One regular-file member. False, with nothing appended, when the name
    // is not an acceptable member name (tar_name_is_safe) or the member
    // would take the archive past the limit (padding not counted).
    bool add_file(const str& name, const str& content);
    // One directory member named path + "/"; false as for add_file.
    bool add_directory(const str& path);
    // The file at path (relative to the working directory) under that name,
    // its content passed through rewrite when that is set. An empty file,
    // or one the rewrite leaves empty (a member its archive does not
    // carry), is left out and counts as added; a file that cannot be read, or does not
    // fit, gives false. A symbolic link is never followed: it is left out
    // with a log line and counts as added, so that a link inside the working
    // folder cannot put a file from elsewhere (a key, another program's
    // secrets) into an archive. A FIFO, socket or device is left out the
    // same way, unopened: it holds no table's data, and reading a FIFO
    // would wait for a writer.
    bool add_disk_file(const str& path, str (*rewrite)(const str& path, const str& content) = nullptr);
    // A directory member for path, then its entries depth-first in the order
    // the directory lists them, each file's content passed through rewrite
    // when that is set. Symbolic links, to files or folders, a path that is
    // one, and special files are left out as add_disk_file leaves them. False when any member
    // was left out otherwise; the first name left out goes to left_out (when
    // that is still empty).
    bool add_tree(const str& path, str& left_out, str (*rewrite)(const str& path, const str& content) = nullptr);
    // Appends the two end blocks and copies the block list into output
    // (sharing the buffers). Past the limit the output is emptied, the
    // archive stays unfinished and the result is false.
    bool finish(std::list<str>& output);

    int64_t size() const { return length; }
    int64_t size_limit() const { return limit; }
    // Whether a member or the end blocks were refused for the limit.
    bool limit_reached() const { return past_limit; }

private:
    bool fits(int64_t added) const { return limit <= 0 || length + added <= limit; }
    void append_header(const str& name, int64_t size, char type);

    std::list<str> blocks;
    int64_t length = 0;
    int64_t time = 0;
    int64_t limit = 0;
    bool past_limit = false;
};

// The regular files of an archive by member name (a later member of a name
// replaces an earlier one). Reading stops, with a log line, at the first
// header without an acceptable name or size, and at any member that is not
// a regular file with content; what was read before stays in the map.
void read_tar_file(const str& archive, std::map<str, str>& members);

// The size of a header block; member content is padded to a multiple of it.
constexpr int tar_block_size = 512;

// One header block as a walk over an archive finds it.
struct tar_header {
    str name;           // tar_member_name of the block
    str size_field;     // the 11 characters of the size field, as stored
    int64_t size = -1;  // tar_octal_value of that field
    char type = 0;      // the type flag; 0 when the block is cut short there
    bool whole = false; // all 512 bytes of the block are in the archive
};
// What stands at a block boundary of an archive.
enum class tar_block { header, end_block, not_tar };
// Reads the block at offset at (below the archive's length). A block without
// a member name is an end block when it is 512 zero bytes, otherwise the
// archive is not a tar file; header is filled in either way.
tar_block read_tar_header(const str& archive, int64_t at, tar_header& header);
// The bytes after size bytes of content up to the next block boundary.
int tar_padding(int64_t size);

// The member name of the header block at the start of the text: bytes 33 to
// 127 before a zero byte within the first 99 bytes; empty otherwise.
str tar_member_name(const str& header);
// The value of the 11 octal digits of a size field (a blank counts as 0);
// -1 when any byte is something else or the value leaves 31 bits.
int64_t tar_octal_value(const str& field);
// A name the reader accepts and that stays below the folder it is unpacked
// in: 1 to 98 bytes from 33 to 127, relative, without "\", without "." or
// ".." segments and without empty segments (one trailing "/" is allowed,
// which a directory member carries).
bool tar_name_is_safe(const str& name);
