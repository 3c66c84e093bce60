// Whole-file helpers over POSIX calls. Paths are str values, which are not
// NUL-terminated: every path gets a NUL appended before it reaches the system.
// Rewrites go to a temporary file beside the target and are renamed over it.
#include "core/string/file_helpers.h"

#include "core/string/batched_writes.h"
#include "core/string/core_log.h"
#include "core/string/file_io_internal.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int log_general = 0;
constexpr int file_log_level = 1;
constexpr int write_piece = 262144;
constexpr int pipe_block = 2048;

bool log_wanted()
{
    return core_log_enabled(log_general, file_log_level);
}

void log_line(const str& text)
{
    core_log_add(log_general, file_log_level, text);
}

// The path as the system wants it. The result must stay alive while the
// pointer from get_chars is used.
str c_path(const str& path)
{
    return path + nul_str;
}

bool has_nul(const str& path)
{
    return path.contains('\0');
}

// Creates each directory on the way to the last component, which is left
// alone. Runs of '/' count as one separator; a leading '/' keeps the path
// absolute. mkdir failures (existing directories among them) are ignored:
// the open that follows reports what really matters.
void make_parents(const str& path)
{
    const unsigned char* p = path.get_bytes();
    int length = path.length();
    str prefix;
    if (length > 0 && p[0] == '/') prefix = slash_str;
    int i = 0;
    while (i < length) {
        while (i < length && p[i] == '/') i++;
        if (i == length) break;
        int start = i;
        while (i < length && p[i] != '/') i++;
        if (!prefix.empty() && prefix != slash_str) {
            str dir = c_path(prefix);
            mkdir(dir.get_chars(), 0777);
            prefix += '/';
        }
        prefix.append(p + start, i - start);
    }
}

// The folder part of a normalised path, for syncing the rename; "." when the
// path names no folder.
str folder_of(const str& path)
{
    int slash = path.rfind(slash_str);
    if (slash < 0) return dot_str;
    if (slash == 0) return slash_str;
    return path.leftstr(slash);
}

void sync_folder(const str& path)
{
    str dir = c_path(folder_of(path));
    int fd = open_retrying(dir.get_chars(), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::atomic<unsigned> temp_counter{0};

// A fresh name beside the target: the same folder, so that rename stays
// within one file system.
str temp_name(const str& path)
{
    str name = path;
    name += ".tmp-";
    name += str(int(getpid()), 1);
    name += '-';
    name += str(temp_counter.fetch_add(1, std::memory_order_relaxed), 1);
    return name;
}

}  // namespace

int open_retrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool write_all(int fd, const unsigned char* bytes, int64_t n)
{
    int64_t done = 0;
    while (done < n) {
        int64_t piece = n - done;
        if (piece > write_piece) piece = write_piece;
        ssize_t written = write(fd, bytes + done, size_t(piece));
        if (written < 0 && errno == EINTR) continue;
        if (written < 1) {
            // A write that took nothing leaves errno as it was: not its cause.
            if (written == 0) errno = 0;
            return false;
        }
        done += written;
    }
    return true;
}

str str::normalize_path() const
{
    const unsigned char* p = get_bytes();
    int n = length();
    str result;
    if (n == 0) return result;
    result.writable(n);
    unsigned char* out = result.get_writable_bytes();
    int kept = 0;
    for (int i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (c == 0) continue;
        out[kept++] = c == '\\' ? '/' : c;
    }
    return result.leftstr(kept);
}

str read_whole_file(const str& path, bool quiet)
{
    if (path.empty()) return str();
    str name = path.normalize_path();
    // A write handed to the batches is this process's newest content.
    str pending;
    if (pending_content(name, pending)) return pending;
    str cname = c_path(name);
    int fd = open_retrying(cname.get_chars(), O_RDONLY, 0);
    if (fd < 0) return str();
    struct stat info;
    if (fstat(fd, &info) != 0) {
        if (!quiet && log_wanted()) log_line(str::sprintf("Could not fstat %s", str::make_arg(name)));
        close(fd);
        return str();
    }
    str content;
    if (info.st_size > 0) {
        // A str holds at most 2^31 - 1 bytes; larger files are not read.
        if (info.st_size > INT32_MAX) {
            close(fd);
            return str();
        }
        int size = int(info.st_size);
        content.writable(size);
        unsigned char* out = content.get_writable_bytes();
        int done = 0;
        while (done < size) {
            ssize_t got = read(fd, out + done, size_t(size - done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += int(got);
        }
        if (done != size) content.clear();
    } else {
        // Pipes and special files report no size: read until they end, but
        // never past what a str can hold.
        unsigned char block[pipe_block];
        for (;;) {
            ssize_t got = read(fd, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            if (int64_t(content.length()) + got > INT32_MAX) {
                content.clear();
                break;
            }
            content.append(block, int(got));
        }
    }
    close(fd);
    return content;
}

bool write_whole_file(const str& content, const str& path)
{
    str name = path.normalize_path();
    // Written here at once, the content could be overtaken by an older one
    // still waiting in the batches.
    const int behind = write_behind_pending(content, name);
    if (behind >= 0) return behind == 1;
    make_parents(name);
    struct stat old_info;
    str cname = c_path(name);
    bool had_old = stat(cname.get_chars(), &old_info) == 0 && S_ISREG(old_info.st_mode);

    str temp;
    str ctemp;
    int fd = -1;
    if (!name.empty()) {
        for (int attempt = 0; attempt < 8 && fd < 0; attempt++) {
            temp = temp_name(name);
            ctemp = c_path(temp);
            fd = open_retrying(ctemp.get_chars(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
    }
    if (fd < 0) {
        const int error = errno;
        if (log_wanted())
            log_line(str::sprintf("Could not open %s for writing: %s", str::make_arg(name),
                                  str::make_arg(write_error_text(error))));
        return false;
    }
    if (had_old) {
        // A rewrite keeps who may read the file: a 0600 file of secrets must
        // not come back as 0644.
        if (fchown(fd, old_info.st_uid, old_info.st_gid) != 0) {
            // Only root may give a file away; a file of our own stays ours.
        }
        fchmod(fd, old_info.st_mode & 07777);
    }
    // The first failure's errno is the one worth telling.
    int error = 0;
    bool ok = write_all(fd, content.get_bytes(), content.length());
    if (!ok) error = errno;
    if (ok && fsync(fd) != 0) {
        ok = false;
        error = errno;
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(ctemp.get_chars(), cname.get_chars()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        if (log_wanted())
            log_line(str::sprintf("Could not write %s: %s", str::make_arg(name), str::make_arg(write_error_text(error))));
        unlink(ctemp.get_chars());
        return false;
    }
    sync_folder(name);
    return true;
}

str write_error_text(int error)
{
    if (error == 0) return str("the write took no bytes");
    return str(std::strerror(error));
}

bool append_file(const str& content, const str& path)
{
    str name = path.normalize_path();
    make_parents(name);
    str cname = c_path(name);
    int fd = name.empty() ? -1 : open_retrying(cname.get_chars(), O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) {
        if (log_wanted()) log_line(str::sprintf("Could not open %s for writing", str::make_arg(name)));
        return false;
    }
    bool ok = true;
    if (!content.empty()) {
        ssize_t written;
        do {
            written = write(fd, content.get_bytes(), size_t(content.length()));
        } while (written < 0 && errno == EINTR);
        if (written != content.length()) {
            if (log_wanted()) log_line(str::sprintf("Could not write %s", str::make_arg(name)));
            ok = false;
        }
    }
    close(fd);
    return ok;
}

namespace {

// fstat of the normalised path opened for reading; false when either fails.
bool examine(const str& path, struct stat& info)
{
    if (path.empty()) return false;
    str cname = c_path(path.normalize_path());
    int fd = open_retrying(cname.get_chars(), O_RDONLY, 0);
    if (fd < 0) return false;
    bool ok = fstat(fd, &info) == 0;
    close(fd);
    return ok;
}

int32_t clamp_size(off_t size)
{
    return size > INT32_MAX ? INT32_MAX : int32_t(size);
}

}  // namespace

bool file_exists(const str& path)
{
    str pending;
    if (!path.empty() && pending_content(path.normalize_path(), pending)) return !pending.empty();
    struct stat info;
    return examine(path, info) && info.st_size != 0;
}

int32_t file_size(const str& path)
{
    struct stat info;
    return examine(path, info) ? clamp_size(info.st_size) : 0;
}

int32_t file_mtime(const str& path)
{
    struct stat info;
    return examine(path, info) ? int32_t(info.st_mtime) : 0;
}

bool is_directory(const str& path)
{
    struct stat info;
    return examine(path, info) && S_ISDIR(info.st_mode);
}

void make_directories(const str& path)
{
    make_parents(path.normalize_path());
}

bool remove_file(const str& path, bool quiet)
{
    // A NUL inside the value would make the system see a shorter path than
    // the one the caller checked.
    str cname = c_path(path);
    if (!has_nul(path)) forget_pending(path.normalize_path());
    if (has_nul(path) || unlink(cname.get_chars()) != 0) {
        if (!quiet && log_wanted()) log_line(str::sprintf("Cannot remove file %s", str::make_arg(path)));
        return false;
    }
    return true;
}

bool rename_file(const str& old_path, const str& new_path)
{
    str cold = c_path(old_path);
    str cnew = c_path(new_path);
    if (has_nul(old_path) || has_nul(new_path) || rename(cold.get_chars(), cnew.get_chars()) != 0) {
        if (log_wanted()) {
            log_line(str::sprintf("Cannot rename file %s to %s", str::make_arg(old_path),
                                  str::make_arg(new_path)));
        }
        return false;
    }
    return true;
}

void list_directory(std::list<dir_entry>& entries, const str& path)
{
    str dir_path = path.normalize_path();
    if (dir_path.length() > 0 && dir_path[dir_path.length() - 1] == '/') {
        dir_path = dir_path.leftstr(dir_path.length() - 1);
    }
    str cdir = c_path(dir_path);
    DIR* dir = opendir(cdir.get_chars());
    if (!dir) return;
    while (struct dirent* item = readdir(dir)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        dir_entry entry;
        entry.name = str(item->d_name);
        str full = c_path(dir_path + slash_str + entry.name);
        struct stat info;
        if (lstat(full.get_chars(), &info) == 0) {
            entry.is_dir = S_ISDIR(info.st_mode);
            entry.size = clamp_size(info.st_size);
            if (S_ISLNK(info.st_mode)) {
                entry.is_link = true;
                // Followed one level, as written: a relative target is taken
                // relative to the working directory, not to the folder.
                char target[256];
                ssize_t n = readlink(full.get_chars(), target, sizeof target);
                if (n >= 0 && n < ssize_t(sizeof target)) {
                    target[n] = 0;
                    struct stat target_info;
                    if (lstat(target, &target_info) == 0) {
                        entry.is_dir = S_ISDIR(target_info.st_mode);
                        entry.size = clamp_size(target_info.st_size);
                    }
                }
            }
        }
        entries.push_back(entry);
    }
    closedir(dir);
}

str running_program_file()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    return n <= 0 || size_t(n) >= sizeof path ? str() : str(path, static_cast<int>(n));
}
