#include "admin/backup/tar_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/string/file_helpers.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"

namespace {

constexpr int block_size = tar_block_size;
constexpr int64_t fixed_time = 1261440000;

void log_line(int category, int level, const str& text)
{
    if (log_enabled(category, level)) log_add_message(category, level, 0, text, str());
}

// N octal digits of the low 3*N bits of value, most significant first.
void put_octal(unsigned char* field, int digits, int64_t value)
{
    uint64_t bits = static_cast<uint64_t>(value);
    for (int i = digits - 1; i >= 0; i--) {
        field[i] = static_cast<unsigned char>('0' + (bits & 7));
        bits >>= 3;
    }
}

void log_link_left_out(const str& path)
{
    log_line(log_category::WEBSERVER, 3,
             str::sprintf("tar: Leaving out %s, a symbolic link is not followed", str::make_arg(path)));
}

void log_special_left_out(const str& path)
{
    log_line(log_category::WEBSERVER, 3,
             str::sprintf("tar: Leaving out %s, it is no regular file (a FIFO, socket or device)",
                          str::make_arg(path)));
}

bool is_symbolic_link(const str& path)
{
    struct stat status {};
    const str terminated = path + str('\0', 1);
    return ::lstat(terminated.get_chars(), &status) == 0 && S_ISLNK(status.st_mode);
}

// What stands at a path the backup was asked to read.
enum class disk_file { regular, link, special, unreadable };

bool special_mode(mode_t mode)
{
    return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode);
}

// The content of the regular file at path, read without following a
// symbolic link in its last part (O_NOFOLLOW: a link put there between the
// listing and the read is refused too). A FIFO, socket or device is never
// opened (reading one could block the backup or have effects of its own);
// one put there between the look and the open is found by fstat.
disk_file read_file_not_following(const str& path, str& content)
{
    content.clear();
    const str terminated = path + str('\0', 1);
    struct stat status {};
    if (::lstat(terminated.get_chars(), &status) == 0 && special_mode(status.st_mode)) return disk_file::special;
    const int fd = ::open(terminated.get_chars(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ELOOP ? disk_file::link : disk_file::unreadable;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return special_mode(status.st_mode) ? disk_file::special : disk_file::unreadable;
    }
    bool ok = true;
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        bytes.append(buffer, size_t(n));
    }
    ::close(fd);
    if (!ok) return disk_file::unreadable;
    content = str(bytes.data(), int(bytes.size()));
    return disk_file::regular;
}

bool is_zero_block(const unsigned char* bytes)
{
    for (int i = 0; i < block_size; i++)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace

tar_file::tar_file()
{
    uint64_t ms = 0;
    now_ms(ms);
    time = static_cast<int64_t>(ms / 1000);
}

void tar_file::clear_time()
{
    time = fixed_time;
}

void tar_file::append_header(const str& name, int64_t size, char type)
{
    str header(static_cast<unsigned char>(0), block_size);
    unsigned char* bytes = header.get_writable_bytes();
    std::memcpy(bytes, name.get_bytes(), static_cast<size_t>(name.length()));
    std::memcpy(bytes + 100, type == '5' ? "0040755" : "0100644", 7);
    put_octal(bytes + 108, 7, 500);
    put_octal(bytes + 116, 7, 100);
    put_octal(bytes + 124, 11, size);
    put_octal(bytes + 136, 11, time);
    std::memset(bytes + 148, ' ', 8);
    bytes[156] = static_cast<unsigned char>(type);
    unsigned int sum = 0;
    for (int i = 0; i < block_size; i++) sum += bytes[i];
    put_octal(bytes + 148, 6, sum);
    bytes[154] = 0;
    blocks.push_back(header);
    length += block_size;
}

bool tar_file::add_file(const str& name, const str& content)
{
    if (!tar_name_is_safe(name) || name[name.length() - 1] == '/') {
        log_line(log_category::WEBSERVER, 5, str::sprintf("tar: Cannot add file %s with this name", str::make_arg(name)));
        return false;
    }
    if (!fits(block_size + static_cast<int64_t>(content.length()))) {
        log_line(log_category::WEBSERVER, 5, str("tar: Cannot add file because it would exceed the total size"));
        past_limit = true;
        return false;
    }
    append_header(name, content.length(), '0');
    blocks.push_back(content);
    length += content.length();
    const int padding = tar_padding(content.length());
    if (padding > 0) {
        blocks.push_back(str(static_cast<unsigned char>(0), padding));
        length += padding;
    }
    return true;
}

bool tar_file::add_directory(const str& path)
{
    const str name = path + "/";
    if (!tar_name_is_safe(name)) {
        log_line(log_category::WEBSERVER, 5, str::sprintf("tar: Cannot add file %s with this name", str::make_arg(name)));
        return false;
    }
    if (!fits(block_size)) {
        log_line(log_category::WEBSERVER, 5, str("tar: Cannot add file because it would exceed the total size"));
        past_limit = true;
        return false;
    }
    append_header(name, 0, '5');
    return true;
}

bool tar_file::add_disk_file(const str& path, str (*rewrite)(const str& path, const str& content))
{
    str content;
    // One that cannot be read would be silently missing from the archive;
    // a link or a special file is no table's data and is left out, logged.
    switch (read_file_not_following(path, content)) {
    case disk_file::regular:
        break;
    case disk_file::link:
        log_link_left_out(path);
        return true;
    case disk_file::special:
        log_special_left_out(path);
        return true;
    case disk_file::unreadable:
        return false;
    }
    // An empty file has nothing to keep.
    if (content.empty()) return true;
    if (rewrite) content = rewrite(path, content);
    if (content.empty()) return true;
    return add_file(path, content);
}

bool tar_file::add_tree(const str& path, str& left_out, str (*rewrite)(const str& path, const str& content))
{
    if (is_symbolic_link(path)) {
        log_link_left_out(path);
        return true;
    }
    bool complete = add_directory(path);
    if (!complete && left_out.empty()) left_out = path + "/";
    std::list<dir_entry> entries;
    list_directory(entries, path);
    for (const dir_entry& entry : entries) {
        const str child = path + "/" + entry.name;
        if (entry.is_link) {
            log_link_left_out(child);
        } else if (entry.is_dir) {
            if (!add_tree(child, left_out, rewrite)) complete = false;
        } else if (!add_disk_file(child, rewrite)) {
            complete = false;
            if (left_out.empty()) left_out = child;
        }
    }
    return complete;
}

bool tar_file::finish(std::list<str>& output)
{
    output.clear();
    if (!fits(2 * block_size)) {
        past_limit = true;
        return false;
    }
    blocks.push_back(str(static_cast<unsigned char>(0), 2 * block_size));
    length += 2 * block_size;
    output = blocks;
    return true;
}

str tar_member_name(const str& header)
{
    const int n = header.length();
    const unsigned char* bytes = header.get_bytes();
    for (int i = 0; i < 99 && i < n; i++) {
        if (bytes[i] == 0) return header.leftstr(i);
        if (bytes[i] < 33 || bytes[i] > 127) return str();
    }
    return str();
}

int64_t tar_octal_value(const str& field)
{
    if (field.length() < 11) return -1;
    const unsigned char* bytes = field.get_bytes();
    int64_t value = 0;
    for (int i = 0; i < 11; i++) {
        if (bytes[i] == ' ')
            value *= 8;
        else if (bytes[i] >= '0' && bytes[i] <= '7')
            value = value * 8 + (bytes[i] - '0');
        else
            return -1;
    }
    return value > INT32_MAX ? -1 : value;
}

bool tar_name_is_safe(const str& name)
{
    const int n = name.length();
    if (n < 1 || n > 98) return false;
    const unsigned char* bytes = name.get_bytes();
    int segment_start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && (bytes[i] < 33 || bytes[i] > 127 || bytes[i] == '\\')) return false;
        if (i < n && bytes[i] != '/') continue;
        const int segment_length = i - segment_start;
        // One trailing "/" ends a directory member's name; any other empty
        // segment (a leading "/", "//") is refused.
        if (segment_length == 0 && !(i == n && n > 1 && bytes[n - 1] == '/')) return false;
        if (segment_length == 1 && bytes[segment_start] == '.') return false;
        if (segment_length == 2 && bytes[segment_start] == '.' && bytes[segment_start + 1] == '.') return false;
        segment_start = i + 1;
    }
    return true;
}

int tar_padding(int64_t size)
{
    const int rest = static_cast<int>(size % block_size);
    return rest == 0 ? 0 : block_size - rest;
}

tar_block read_tar_header(const str& archive, int64_t at, tar_header& header)
{
    const int64_t left = archive.length() - at;
    const str block = archive.midstr(static_cast<int>(at), static_cast<int>(left < block_size ? left : block_size));
    header.name = tar_member_name(block);
    header.size_field = block.midstr(124, 11);
    header.size = tar_octal_value(header.size_field);
    header.type = block.length() > 156 ? block[156] : 0;
    header.whole = block.length() == block_size;
    if (!header.name.empty()) return tar_block::header;
    return header.whole && is_zero_block(block.get_bytes()) ? tar_block::end_block : tar_block::not_tar;
}

void read_tar_file(const str& archive, std::map<str, str>& members)
{
    const int64_t total = archive.length();
    int64_t at = 0;
    while (at < total) {
        const int64_t left = total - at;
        tar_header header;
        const tar_block block = read_tar_header(archive, at, header);
        if (block == tar_block::end_block) {
            at += block_size;
            continue;
        }
        const str& name = header.name;
        const int64_t size = header.size;
        if (block == tar_block::not_tar || size < 0) {
            log_line(log_category::GENERAL, 0, str("Configuration: This is not a tar file"));
            return;
        }
        // A folder member holds nothing to keep: its files follow it.
        if (header.whole && (header.type == '5' || header.type == 0) && size == 0 && !name.empty() &&
            name[name.length() - 1] == '/') {
            at += block_size;
            continue;
        }
        // The old format marks a regular file with a zero type flag.
        const bool regular = header.whole && (header.type == '0' || header.type == 0);
        if (!regular || size == 0 || !tar_name_is_safe(name) ||
            name[name.length() - 1] == '/') {
            log_line(log_category::GENERAL, 0,
                     str::sprintf("Configuration: Cannot read tar file %s", str::make_arg(name)));
            return;
        }
        const int64_t available = left - block_size;
        if (available <= 0) {
            // A header at the very end: no content to keep, not even cut short.
            log_line(log_category::GENERAL, 0,
                     str::sprintf("Configuration: Cannot read tar file %s", str::make_arg(name)));
            return;
        }
        members[name] = archive.midstr(static_cast<int>(at + block_size),
                                       static_cast<int>(size < available ? size : available));
        at += block_size + size + tar_padding(size);
    }
}
