// The resolver's view of the configured DNS servers and search domain: a copy
// of what the interface unit gives, renewed only when the resolver file
// changed (by its device, inode, size and modification time), so that a
// lookup costs one stat instead of reading and comparing the whole file.
#include <sys/stat.h>


#include "runtime/dns/dns_internal.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/mutex.h"

namespace {

struct file_identity {
    const char* path = nullptr;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;

    bool operator==(const file_identity& other) const
    {
        return path == other.path && exists == other.exists && device == other.device && inode == other.inode &&
               size == other.size && mtime_ns == other.mtime_ns;
    }
};

file_identity identify(const char* path)
{
    file_identity id;
    id.path = path;
    struct stat info;
    if (path != nullptr && stat(path, &info) == 0) {
        id.exists = true;
        id.device = info.st_dev;
        id.inode = info.st_ino;
        id.size = info.st_size;
        id.mtime_ns = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    return id;
}

constinit lasting_mutex config_lock;

struct dns_config {
    bool loaded = false;
    file_identity identity;
    std::vector<str> servers;
    str domain;
};

dns_config& config()
{
    static dns_config* const c = new dns_config;
    return *c;
}

// Refreshes the copy when needed; config_lock held.
void refresh()
{
    dns_config& c = config();
    file_identity now = identify(resolv_conf_path);
    if (c.loaded && now == c.identity) return;
    c.loaded = true;
    c.identity = now;
    c.servers = get_dns_servers();
    c.domain = get_default_domain();
}

} // namespace

std::vector<str> dns_configured_servers()
{
    mutex_guard guard(config_lock.m);
    refresh();
    std::vector<str> copy = config().servers;
    return copy;
}

str dns_default_domain()
{
    mutex_guard guard(config_lock.m);
    refresh();
    str copy = config().domain;
    return copy;
}
