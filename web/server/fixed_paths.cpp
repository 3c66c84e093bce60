// The fixed paths of the router, and the real-path check of the files they
// open by names from the request.
#include "web/server/fixed_paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "prov/pnp_paths.h"
#include "web/server/connection.h"
#include "web/server/letters_chart.h"
#include "web/server/page_serving.h"
#include "web/server/replies.h"
#include "web/server/router.h"

namespace {

// The path a descriptor was opened at, with every symbolic link and ".."
// resolved; empty when it cannot be told.
str real_path_of(int fd, const str& path)
{
    char resolved[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), resolved, sizeof resolved - 1);
    if (n > 0) return str(resolved, int(n));
    // Without /proc the name is resolved again; the folder's owner is the
    // only one who could swap it in between.
    str terminated = path;
    terminated += char(0);
    if (!::realpath(terminated.get_chars(), resolved)) return str();
    return str(resolved);
}

str real_folder(const str& folder)
{
    char resolved[PATH_MAX];
    str terminated = folder;
    terminated += char(0);
    if (!::realpath(terminated.get_chars(), resolved)) return str();
    return str(resolved);
}

// Opens name below the folder in one step, the kernel refusing any ".." or
// symbolic link that would lead out of it; -1 when it cannot say so (an
// absolute link, a kernel without the call), and the caller then decides by
// the real paths. missing is set when the folder or the file does not exist
// (or a link leads nowhere): no other way of opening finds it either.
int open_beneath(const str& folder, const str& name, bool& missing)
{
    missing = false;
    str terminated = folder;
    terminated += char(0);
    const int directory = ::open(terminated.get_chars(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        missing = errno == ENOENT;
        return -1;
    }
    terminated = name;
    terminated += char(0);
    open_how how{};
    // Non-blocking, so that a FIFO placed in the folder cannot stall the
    // main loop on open; a regular file ignores the flag.
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, directory, terminated.get_chars(), &how, sizeof how);
    missing = fd < 0 && errno == ENOENT;
    ::close(directory);
    return fd < 0 ? -1 : int(fd);
}


// A file of "tftp/": missing or empty files are answered 404, large ones
// streamed, small ones sent whole.
void serve_tftp_file(http_request& connection, const str& resource) REQUIRES(ctrl_run_mutex)
{
    struct stat status {};
    const int fd = open_confined_file(str("tftp"), resource.midstr(5), &status);
    if (fd < 0 || status.st_size <= 0) {
        if (fd >= 0) ::close(fd);
        answer_file_not_found(connection);
        return;
    }
    const str type = mime_type(resource);
    if (status.st_size >= tftp_stream_bytes) {
        // The checked descriptor itself is streamed: a name opened again
        // could meanwhile lead out of the folder.
        if (!connection.send_open_file(fd, str("tftp/") + resource.midstr(5), type)) answer_file_not_found(connection);
        return;
    }
    const str data = read_descriptor(fd, int64_t(status.st_size));
    ::close(fd);
    if (data.empty()) {
        answer_file_not_found(connection);
        return;
    }
    connection.send_content(data, type, str(), true);
}

// An image kept with the recordings; false when there is none to send.
bool serve_image(http_request& connection, const str& resource) REQUIRES(ctrl_run_mutex)
{
    // The folder holds recordings and other files as well; only pictures
    // may leave it this way, without a session, and only those a browser
    // cannot run: PNG, JPEG and GIF by their bytes (an SVG is a document
    // with scripts, whatever its name).
    if (mime_type(resource).leftstr(6) != "image/") return false;
    struct stat status {};
    const int fd = open_confined_file(str("recordings"), resource.field(1, '/'), &status);
    if (fd < 0) return false;
    const str data = read_descriptor(fd, int64_t(status.st_size));
    ::close(fd);
    return !data.empty() && connection.send_picture(data);
}

// A web file below a directory ("js/x.js"); false when the store has none.
bool serve_web_file(http_request& connection, const str& resource) REQUIRES(ctrl_run_mutex)
{
    if (!web_file_hooks.get_web_file) return false;
    str time_stamp;
    const str data = web_file_hooks.get_web_file(resource, time_stamp, 0, 0);
    if (data.empty()) return false;
    connection.send_content(data, mime_type(resource), time_stamp, true);
    return true;
}

}  // namespace

str read_descriptor(int fd, int64_t size)
{
    if (size <= 0 || size > INT_MAX) return str();
    str data(char(0), int(size));
    int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data.get_writable_bytes() + done, size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return data.leftstr(int(done));
}

void answer_file_not_found(http_request& connection)
{
    connection.send_error_page(str("404 Not Found"), str("File was not found"), str());
}

int open_confined_file(const str& folder, const str& name, struct stat* status)
{
    if (name.empty()) return -1;
    struct stat own {};
    if (!status) status = &own;
    // A file the kernel opened beneath the folder lies inside its real path;
    // only the rest (absolute links that may lead back in, missing files)
    // takes the comparison of real paths.
    bool missing = false;
    int fd = open_beneath(folder, name, missing);
    // A web file is looked for in several folders on every request: one
    // that is not there costs no look at the real paths.
    if (missing) return -1;
    if (fd < 0) {
        const str inside = real_folder(folder);
        if (inside.empty()) return -1;
        str path = folder + str("/") + name;
        path += char(0);
        fd = ::open(path.get_chars(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return -1;
        const str real = real_path_of(fd, path.leftstr(path.length() - 1));
        if (real.length() <= inside.length() + 1 || real.leftstr(inside.length() + 1) != inside + str("/")) {
            ::close(fd);
            return -1;
        }
    }
    if (::fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool serve_fixed_path(http_request& connection, const routed_request& request)
{
    const str& resource = request.resource;
    const str& first = request.first_segment;
    if (resource == "robots.txt" || resource == "favicon.ico") {
        serve_page(connection, resource, str(), 0, 0);
        return true;
    }
    const bool safe = is_safe_file_name(resource);
    if (first == "tftp" && safe) {
        serve_tftp_file(connection, resource);
        return true;
    }
    if (first == "images" && safe) return serve_image(connection, resource);
    if (first == "performance" && safe) {
        const str letters = resource.field(1, '/').field(0, '.');
        connection.send_content(letters_bar_chart(letters), str("image/bmp"), str(), true);
        return true;
    }
    const bool below_directory = resource == request.path && first != "img" && first != "provisioning" &&
                                 first != "prov" && !resource.field(1, '/').empty() && safe;
    if (below_directory) return serve_web_file(connection, resource);
    if (resource == "usr_callbutton.htm" && safe) {
        serve_page(connection, resource, str(), 0, 0);
        return true;
    }
    if (first == "x.cgi") {
        connection.send_error_page(str("500 Loop Detected"), str("Request would create a loop"), str());
        return true;
    }
    return false;
}
