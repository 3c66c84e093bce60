// Writing files that hold secrets: mkostemp creates the temporary with mode
// 0600 whatever the umask, so the secret is never readable by others, not
// even for the moment between creation and rename.
#include "server/private_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/string/file_helpers.h"
#include "runtime/log/log.h"

namespace {

bool write_all(int fd, const unsigned char* bytes, int64_t n)
{
    int64_t done = 0;
    while (done < n) {
        ssize_t written = write(fd, bytes + done, size_t(n - done));
        if (written < 0 && errno == EINTR) continue;
        if (written < 1) return false;
        done += written;
    }
    return true;
}

// The folder of a path, for syncing the rename; "." when it names none.
str folder_of(const str& path)
{
    const int slash = path.rfind(slash_str);
    if (slash < 0) return dot_str;
    if (slash == 0) return slash_str;
    return path.leftstr(slash);
}

void sync_folder(const str& path)
{
    const str folder = folder_of(path) + nul_str;
    const int fd = open(folder.get_chars(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

void log_failure(const str& path)
{
    if (log_enabled(log_category::GENERAL, 1))
        log_add_message(log_category::GENERAL, 1, 0, str::sprintf("Could not write %s", str::make_arg(path)),
                        empty_str);
}

}  // namespace

bool write_private_file(const str& content, const str& path)
{
    const str name = path.normalize_path();
    if (name.empty()) {
        log_failure(name);
        return false;
    }
    make_directories(name);
    const str pattern = name + ".tmp-XXXXXX";
    std::vector<char> temp(pattern.get_chars(), pattern.get_chars() + pattern.length());
    temp.push_back('\0');
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        log_failure(name);
        return false;
    }
    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    ok = ok && write_all(fd, content.get_bytes(), content.length());
    ok = ok && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    const str target = name + nul_str;
    ok = ok && rename(temp.data(), target.get_chars()) == 0;
    if (!ok) {
        unlink(temp.data());
        log_failure(name);
        return false;
    }
    sync_folder(name);
    return true;
}
