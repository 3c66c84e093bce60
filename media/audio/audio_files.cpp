// The confinement of audio file names and their reading.
#include "media/audio/audio_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool audio_path_allowed(const str& path)
{
    if (path.empty() || path[0] == '/') return false;
    for (int i = 0; i < path.length(); i++) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    }
    int start = 0;
    for (int i = 0; i <= path.length(); i++) {
        if (i < path.length() && path[i] != '/') continue;
        if (i - start == 2 && path[start] == '.' && path[start + 1] == '.') return false;
        start = i + 1;
    }
    return true;
}

int open_audio_file(const str& path)
{
    if (!audio_path_allowed(path)) return -1;
    str name = path;
    name += char(0);
    return ::open(name.get_chars(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

str read_audio_file(const str& path)
{
    const int fd = open_audio_file(path);
    if (fd < 0) return str();
    struct stat info;
    str content;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size < 0x7FFFFFFF) {
        content = str(char(0), int(info.st_size));
        int done = 0;
        while (done < content.length()) {
            const ssize_t n = ::read(fd, content.get_writable_bytes() + done, size_t(content.length() - done));
            if (n <= 0) break;
            done += int(n);
        }
        content = content.leftstr(done);
    }
    ::close(fd);
    return content;
}
