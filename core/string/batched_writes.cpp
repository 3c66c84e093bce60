// The batch writer: a queue of whole-file writes by position, one thread
// that takes them in rounds, and the failure records. The queue's std::mutex
// guards every field of writer_state; the thread holds it only to take a
// round and to settle one, never while it writes or syncs.
#include "core/string/batched_writes.h"

#include "core/string/file_io_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "core/string/core_log.h"
#include "core/string/file_helpers.h"
#include "core/string/side_by_side.h"

std::atomic<void (*)()> batch_round_hook{nullptr};

namespace {

// The engine's held commands and the web's held answers each need one.
constexpr size_t most_durable_hooks = 4;
std::atomic<void (*)()> durable_hooks[most_durable_hooks];

// The syncs the writer made, for the counts of batch_syncs().
std::atomic<uint64_t> file_syncs{0};
std::atomic<uint64_t> file_system_syncs{0};
std::atomic<uint64_t> folder_syncs{0};

void call_durable_hooks()
{
    for (auto& hook : durable_hooks)
        if (void (*call)() = hook.load()) call();
}

// Writes that come within this window after the first one share its syncs.
constexpr auto collect_window = std::chrono::microseconds(1000);
// Files of one round: a burst of writes (a second of a storm's bindings,
// the records of the calls that ended in it) shares the round's syncs, one
// of each folder and one of the file system for the files' data, while the
// round's memory stays bounded. A large round keeps no descriptors open
// (see write_round).
constexpr size_t round_files = 65536;
// From this many files of a round on one file system, one sync of the whole
// file system replaces a sync per file: each file's sync commits the journal
// and flushes the disk's cache on its own, while the file system's sync does
// both once. Below it, the file system's sync would also wait for whatever
// else the machine has written there, which a few files do not outweigh.
constexpr size_t whole_system_sync_files = 16;

enum outcome { written, open_failed, write_failed };

struct entry {
    std::string path;
    std::string content;
    const void* owner = nullptr;
    int id = 0;
    // The newest hand-off merged into this write.
    uint64_t last_ticket = 0;
    // The file holds secrets: 0600 from its creation on.
    bool private_file = false;
    // The content goes at the file's end (no temporary file, no rename).
    bool append = false;
};

// Where a write waits in the queue: its path, set apart for an append, which
// adds to a file rather than replacing it.
std::string queue_key(const std::string& path, bool append)
{
    return append ? path + "\n+" : path;
}

std::string queue_key(const entry& e)
{
    return queue_key(e.path, e.append);
}

struct failure_record {
    std::string path;
    const void* owner;
    int id;
    bool open_failed;
    int error;
    // The tickets the failed write stood for.
    uint64_t first_ticket;
    uint64_t last_ticket;
};

struct writer_state {
    std::mutex guard;
    std::condition_variable work;
    std::condition_variable progress;
    // Writes not yet taken, by the ticket of their first hand-off: a write
    // replaced in the queue keeps its place, so nothing handed over after it
    // counts as durable before its newest content is.
    std::map<uint64_t, entry> queued;
    std::unordered_map<std::string, uint64_t> queued_at;
    // The round being written, by path; points into the writer's round.
    std::unordered_map<std::string, const entry*> in_flight;
    // The place of the round's first write; 0 while no round is under way.
    uint64_t round_first = 0;
    std::list<failure_record> failures;
    // The temporary names that hold the old content of replaced files, to
    // be removed while the writer has nothing else to do.
    std::vector<std::string> replaced;
    // Spare files the writer keeps (see spare_pools), and the waiters that
    // want them removed now.
    size_t spare_files = 0;
    int drain_waiters = 0;
    bool running = false;
    bool fork_handlers = false;
    // Written under the guard, read without it by the fast paths.
    std::atomic<uint64_t> latest{0};
    // The latest ticket of a write somebody may be told is done (not soft).
    std::atomic<uint64_t> latest_firm{0};
    std::atomic<uint64_t> durable{0};
    std::atomic<bool> any_failures{false};
};

// Never destroyed: the writer thread may still wait on it while the process
// exits.
writer_state& state()
{
    static writer_state* s = new writer_state;
    return *s;
}

std::string plain(const str& text)
{
    return std::string(reinterpret_cast<const char*>(text.get_bytes()), size_t(text.length()));
}

std::string folder_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::atomic<unsigned> temp_counter{0};

struct staged {
    int fd = -1;
    std::string temp;
    outcome result = written;
    // The errno of the failure, for the log line; 0 when none was given.
    int error = 0;
    // The file system of the temporary file.
    dev_t device = 0;
    // The target exists: the new file is swapped in, and the old one is
    // left under the temporary name for the sweep.
    bool had_old = false;
    // Folders made for the file: the folder of each must be synced too.
    std::vector<std::string> made;
    // The new file took the target's name by a swap of the two.
    bool swapped = false;
    // Spares found unfit (another owner or mode): removed after the round.
    std::vector<std::string> unfit;
};

// A rewrite in a large round leaves the old content under the temporary
// name it swapped with. That file is kept a while as a spare of its folder:
// the next rewrite there writes over it and swaps it in, instead of making a
// file and removing one. Making files where many were just removed costs the
// file system a search past every recently freed slot (on ext4 without a
// journal, a scan of the inode table for each new file), which made up most
// of a second of refreshed bindings' CPU. A spare unused for spare_keep
// goes, as do all when somebody waits for the old contents to be removed.
// Touched by the writer thread alone; a folder's pool, during a round, by
// the one thread that writes that folder's files.
constexpr auto spare_keep = std::chrono::seconds(10);

struct spare_file {
    std::string name;
    std::chrono::steady_clock::time_point since;
};

using spare_pool = std::deque<spare_file>;

std::unordered_map<std::string, spare_pool>& spare_pools()
{
    static auto* pools = new std::unordered_map<std::string, spare_pool>;
    return *pools;
}

size_t count_spares()
{
    size_t count = 0;
    for (const auto& [folder, pool] : spare_pools()) count += pool.size();
    return count;
}

// Rounds of at least this many files in several folders are written by a
// few threads at once, a folder's files all on one of them: making and
// renaming a file holds its folder's lock, on which helpers in the same
// folder would only spin (a second of refreshed bindings, all in one folder,
// cost more CPU that way than on one thread). The helpers are started for
// the round and end with it: below a burst of hundreds of files (a first
// start's upgrade, a provisioning run), starting them costs more than they
// save, and steady traffic (a few records with every call) keeps its rounds
// on this thread.
constexpr size_t fewest_shared_files = 256;
constexpr unsigned most_file_workers = 4;

// The round's files by folder, each folder's in the round's order; empty
// when the round stays on this thread (too few files, or one folder).
std::vector<std::vector<size_t>> folder_shares(const std::vector<entry>& round)
{
    std::vector<std::vector<size_t>> shares;
    if (round.size() < fewest_shared_files) return shares;
    std::unordered_map<std::string, size_t> share_of;
    for (size_t i = 0; i < round.size(); i++) {
        const auto [at, added] = share_of.emplace(folder_of(round[i].path), shares.size());
        if (added) shares.emplace_back();
        shares[at->second].push_back(i);
    }
    if (shares.size() < 2) shares.clear();
    return shares;
}

template <typename work_t>
void on_file_workers(size_t count, const std::vector<std::vector<size_t>>& shares, work_t&& work)
{
    if (shares.empty()) {
        for (size_t i = 0; i < count; i++) work(i);
        return;
    }
    run_side_by_side(shares.size(), 2, most_file_workers, [&](size_t share) {
        for (size_t i : shares[share]) work(i);
    });
}

// Makes the missing folders of the path's folder, outermost first, and notes
// each one made.
void make_folders_of(const std::string& path, std::vector<std::string>& made)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0777) == 0) made.push_back(folder);
    }
}

// An append opens the file itself (made 0600 when private, an existing file
// keeps its mode) and writes at its end; the descriptor stays open for the
// round's sync.
void stage_append(const entry& e, staged& s)
{
    const int flags = O_WRONLY | O_APPEND | O_CREAT;
    const mode_t mode = e.private_file ? 0600 : 0666;
    s.fd = open_retrying(e.path.c_str(), flags, mode);
    if (s.fd < 0 && errno == ENOENT) {
        make_folders_of(e.path, s.made);
        s.fd = open_retrying(e.path.c_str(), flags, mode);
    }
    if (s.fd < 0) {
        s.result = open_failed;
        s.error = errno;
        return;
    }
    if (!write_all(s.fd, reinterpret_cast<const unsigned char*>(e.content.data()), int64_t(e.content.size()))) {
        s.result = write_failed;
        s.error = errno;
    }
    struct stat info;
    if (fstat(s.fd, &info) == 0) s.device = info.st_dev;
}

// Writes the content over a spare of the folder whose owner and mode are
// the target's, so that nobody may read it who may not read the target and
// nothing changes in the file but its bytes. False when the newest spare
// has another owner or mode (it stays for a rewrite it fits) or none is
// left: a new file is made instead. A spare that is no longer a file of its
// own is noted for removal.
bool stage_over_spare(const entry& e, staged& s, const struct stat& old_info, spare_pool& pool)
{
    while (!pool.empty()) {
        // The newest: its blocks are the likeliest still in the cache.
        spare_file spare = std::move(pool.back());
        pool.pop_back();
        const std::string& name = spare.name;
        const int fd = open_retrying(name.c_str(), O_WRONLY | O_NOFOLLOW, 0);
        if (fd < 0) continue;
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_dev != old_info.st_dev) {
            close(fd);
            s.unfit.push_back(name);
            continue;
        }
        if (info.st_uid != old_info.st_uid || info.st_gid != old_info.st_gid ||
            (info.st_mode & 07777) != (old_info.st_mode & 07777)) {
            close(fd);
            pool.push_back(std::move(spare));
            return false;
        }
        s.fd = fd;
        s.temp = std::move(spare.name);
        s.device = old_info.st_dev;
        const off_t length = off_t(e.content.size());
        // Over the old bytes in place: a file of the same size keeps its
        // blocks, a longer old one loses its tail.
        if (!write_all(fd, reinterpret_cast<const unsigned char*>(e.content.data()), int64_t(length)) ||
            (info.st_size > length && ftruncate(fd, length) != 0)) {
            s.result = write_failed;
            s.error = errno;
        }
        return true;
    }
    return false;
}

// Makes the temporary file of one write and fills it; the descriptor stays
// open for the round's sync. A rewrite with a pool writes over a spare of it
// when one fits.
void stage(const entry& e, staged& s, spare_pool* pool)
{
    if (e.append) {
        stage_append(e, s);
        return;
    }
    struct stat old_info;
    const bool had_old = stat(e.path.c_str(), &old_info) == 0 && S_ISREG(old_info.st_mode);
    s.had_old = had_old;
    if (had_old && pool != nullptr && stage_over_spare(e, s, old_info, *pool)) return;
    bool folders_tried = false;
    for (int attempt = 0; attempt < 8 && s.fd < 0; attempt++) {
        s.temp = e.path + ".tmp-" + std::to_string(getpid()) + "-b" +
                 std::to_string(temp_counter.fetch_add(1, std::memory_order_relaxed));
        s.fd = open_retrying(s.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, e.private_file ? 0600 : 0666);
        // The folders are made here, off the thread that handed the write over.
        if (s.fd < 0 && errno == ENOENT && !folders_tried) {
            folders_tried = true;
            make_folders_of(e.path, s.made);
            continue;
        }
        if (s.fd < 0 && errno != EEXIST) break;
    }
    if (s.fd < 0) {
        s.result = open_failed;
        s.error = errno;
        return;
    }
    // The new file as the umask and the folder made it: an owner or a mode
    // it already has is not set again (each change is a journaled update of
    // the file, which a rewrite of the same row would pay every time).
    struct stat info;
    const bool made_known = fstat(s.fd, &info) == 0;
    // The temporary file lies beside the target, on its file system.
    if (had_old) s.device = old_info.st_dev;
    else if (made_known) s.device = info.st_dev;
    const auto set_mode = [&](mode_t mode) {
        if (!made_known || (info.st_mode & 07777) != mode) fchmod(s.fd, mode);
    };
    if (e.private_file) {
        // Whatever the old file allowed, secrets are the owner's alone.
        set_mode(S_IRUSR | S_IWUSR);
    } else if (had_old) {
        // A rewrite keeps who may read the file: a 0600 file of secrets must
        // not come back as 0644.
        const bool other_owner = !made_known || info.st_uid != old_info.st_uid || info.st_gid != old_info.st_gid;
        if (other_owner && fchown(s.fd, old_info.st_uid, old_info.st_gid) != 0) {
            // Only root may give a file away; a file of our own stays ours.
        }
        // A change of owner may clear the set-id bits: the mode comes after
        // it, whatever the file had before.
        if (other_owner) fchmod(s.fd, old_info.st_mode & 07777);
        else set_mode(old_info.st_mode & 07777);
    }
    if (!write_all(s.fd, reinterpret_cast<const unsigned char*>(e.content.data()), int64_t(e.content.size()))) {
        s.result = write_failed;
        s.error = errno;
    }
}

// The file systems that took a whole-system sync without error: their files
// need no sync of their own.
std::set<dev_t> sync_file_systems(const std::vector<entry>& round, const std::vector<staged>& files)
{
    // By device: the count of files, and one of them.
    std::map<dev_t, std::pair<size_t, size_t>> by_device;
    for (size_t i = 0; i < files.size(); i++) {
        const staged& s = files[i];
        if (s.result != written || s.device == 0) continue;
        auto& [count, one] = by_device[s.device];
        count++;
        one = i;
    }
    std::set<dev_t> synced;
    for (const auto& [device, use] : by_device) {
        if (use.first < whole_system_sync_files) continue;
        const staged& s = files[use.second];
        // The file's own descriptor, or its folder's once it is closed.
        const int fd = s.fd >= 0 ? s.fd : open_retrying(folder_of(round[use.second].path).c_str(), O_RDONLY | O_DIRECTORY, 0);
        if (fd >= 0) file_system_syncs.fetch_add(1, std::memory_order_relaxed);
        if (fd >= 0 && syncfs(fd) == 0) synced.insert(device);
        if (fd >= 0 && fd != s.fd) close(fd);
    }
    return synced;
}

// Makes the renames in the folders durable. Many folders on one file system
// (the rows of several tables, a file in a folder per account) take one sync
// of the whole file system, as many files do: each folder's sync would
// commit and flush on its own.
void sync_folders(const std::map<std::string, dev_t>& folders)
{
    std::map<dev_t, size_t> per_device;
    for (const auto& [folder, device] : folders)
        if (device != 0) per_device[device]++;
    std::set<dev_t> synced;
    for (const auto& [folder, device] : folders) {
        if (synced.count(device) != 0) continue;
        const int fd = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
        if (fd < 0) continue;
        if (device != 0 && per_device[device] >= whole_system_sync_files) {
            file_system_syncs.fetch_add(1, std::memory_order_relaxed);
            if (syncfs(fd) == 0) synced.insert(device);
            else fsync(fd);
        } else {
            folder_syncs.fetch_add(1, std::memory_order_relaxed);
            fsync(fd);
        }
        close(fd);
    }
}

void drop_temp(staged& s)
{
    if (s.fd >= 0) close(s.fd);
    s.fd = -1;
    unlink(s.temp.c_str());
}

// Every temporary file is written before the first sync, so that the file
// system can commit them together; no file is renamed before every one is
// synced, and every folder that saw a rename is synced once at the end.
// In a round of many files, one that replaces an existing file swaps names
// with it in one step: the target holds the old content or the new at every
// moment, as with a rename over it, but the old content is not freed on the
// spot (freeing a file's blocks may wait for the disk to discard them, once
// per file); its name, the temporary one, goes to replaced for the sweep. A
// round of a few files renames over its targets, which costs less work in
// all than a swap and a later removal.
void write_round(const std::vector<entry>& round, std::vector<staged>& files, std::vector<std::string>& replaced)
{
    files.assign(round.size(), staged());
    const std::vector<std::vector<size_t>> shares = folder_shares(round);
    const bool swap_names = round.size() >= whole_system_sync_files;
    // The pools of the round's folders, found before the files are shared
    // out: a folder's pool is then touched by its one thread alone. Files
    // of secrets never take a spare, nor leave one.
    std::vector<spare_pool*> pool_of(round.size(), nullptr);
    if (swap_names)
        for (size_t i = 0; i < round.size(); i++)
            if (!round[i].append && !round[i].private_file) pool_of[i] = &spare_pools()[folder_of(round[i].path)];
    on_file_workers(round.size(), shares, [&](size_t i) {
        stage(round[i], files[i], pool_of[i]);
        if (files[i].result == write_failed) drop_temp(files[i]);
    });
    // Writeback of every file starts before the first sync waits, so the
    // disk sees the round's data at once and the later syncs find it written.
    for (staged& s : files)
        if (s.result == written) sync_file_range(s.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (round.size() >= whole_system_sync_files) {
        // A large round keeps no descriptor past its writeback: its files
        // are synced through their file system (or opened again for a sync
        // of their own), so a round may hold more files than the process
        // may keep open beside its sockets.
        for (staged& s : files) {
            if (s.fd < 0) continue;
            const bool closed = close(s.fd) == 0;
            s.fd = -1;
            if (!closed && s.result == written) {
                s.result = write_failed;
                s.error = errno;
                drop_temp(s);
            }
        }
    }
    const std::set<dev_t> synced = sync_file_systems(round, files);
    for (size_t i = 0; i < files.size(); i++) {
        staged& s = files[i];
        if (s.result != written) continue;
        bool ok = synced.count(s.device) != 0;
        if (!ok) {
            const std::string& name = round[i].append ? round[i].path : s.temp;
            const int fd = s.fd >= 0 ? s.fd : open_retrying(name.c_str(), O_RDONLY, 0);
            if (fd >= 0) file_syncs.fetch_add(1, std::memory_order_relaxed);
            ok = fd >= 0 && fsync(fd) == 0;
            if (!ok) s.error = errno;
            if (fd >= 0 && fd != s.fd) close(fd);
        }
        if (s.fd >= 0 && close(s.fd) != 0 && ok) {
            ok = false;
            s.error = errno;
        }
        s.fd = -1;
        if (!ok) {
            s.result = write_failed;
            drop_temp(s);
        }
    }
    // Each path comes once in a round: the renames do not depend on each
    // other.
    on_file_workers(round.size(), shares, [&](size_t i) {
        staged& s = files[i];
        if (s.result != written || round[i].append) return;
        // A target gone since the look, or a file system that cannot swap,
        // takes the plain rename; any other failure is the write's.
        if (s.had_old && swap_names) {
            s.swapped = renameat2(AT_FDCWD, s.temp.c_str(), AT_FDCWD, round[i].path.c_str(), RENAME_EXCHANGE) == 0;
            if (!s.swapped && errno != ENOENT && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
                s.result = write_failed;
                s.error = errno;
                drop_temp(s);
                return;
            }
        }
        if (!s.swapped && rename(s.temp.c_str(), round[i].path.c_str()) != 0) {
            s.result = write_failed;
            s.error = errno;
            drop_temp(s);
        }
    });
    // The folders that saw a rename or a new entry, by the file system they
    // lie on.
    std::map<std::string, dev_t> folders;
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < round.size(); i++) {
        staged& s = files[i];
        for (std::string& unfit : s.unfit) replaced.push_back(std::move(unfit));
        for (const std::string& made : s.made) folders.emplace(folder_of(made), s.device);
        if (s.result != written) continue;
        if (s.swapped && pool_of[i] != nullptr) pool_of[i]->push_back({std::move(s.temp), now});
        else if (s.swapped) replaced.push_back(std::move(s.temp));
        folders.emplace(folder_of(round[i].path), s.device);
    }
    sync_folders(folders);
}

// After a round or a change of the queue: everything before the first write
// still queued or under way is settled.
void settle_mark(writer_state& s)
{
    uint64_t mark = s.latest.load();
    if (!s.queued.empty() && s.queued.begin()->first - 1 < mark) mark = s.queued.begin()->first - 1;
    if (s.round_first != 0 && s.round_first - 1 < mark) mark = s.round_first - 1;
    s.durable.store(mark);
}

void writer_loop()
{
    writer_state& s = state();
    std::vector<entry> round;
    std::vector<staged> files;
    std::unique_lock<std::mutex> lock(s.guard);
    for (;;) {
        // Spares past their time, or all of them for a waiter, join the old
        // files to remove.
        const auto now = std::chrono::steady_clock::now();
        auto next_due = std::chrono::steady_clock::time_point::max();
        for (auto& [folder, pool] : spare_pools()) {
            while (!pool.empty() && (s.drain_waiters > 0 || pool.front().since + spare_keep <= now)) {
                s.replaced.push_back(std::move(pool.front().name));
                pool.pop_front();
            }
            if (!pool.empty() && pool.front().since + spare_keep < next_due) next_due = pool.front().since + spare_keep;
        }
        s.spare_files = count_spares();
        // The old files of replaced targets go while nothing waits to be
        // written: a burst of writes is durable before any of them is freed.
        while (s.queued.empty() && !s.replaced.empty()) {
            const std::string old_file = std::move(s.replaced.back());
            s.replaced.pop_back();
            lock.unlock();
            unlink(old_file.c_str());
            lock.lock();
            if (s.replaced.empty()) s.progress.notify_all();
        }
        const auto ready = [&] {
            return !s.queued.empty() || !s.replaced.empty() || (s.drain_waiters > 0 && s.spare_files > 0);
        };
        if (s.spare_files > 0) s.work.wait_until(lock, next_due, ready);
        else s.work.wait(lock, ready);
        if (s.queued.empty()) continue;
        if (void (*hold)() = batch_round_hook.load()) {
            lock.unlock();
            hold();
            lock.lock();
            if (s.queued.empty()) continue;
        }
        s.work.wait_for(lock, collect_window, [&] { return s.queued.size() >= round_files; });
        s.round_first = s.queued.begin()->first;
        while (!s.queued.empty() && round.size() < round_files) {
            auto first = s.queued.begin();
            round.push_back(std::move(first->second));
            s.queued_at.erase(queue_key(round.back()));
            s.queued.erase(first);
        }
        // The vector no longer grows: its elements stay where they are.
        for (const entry& e : round) s.in_flight[queue_key(e)] = &e;
        lock.unlock();
        std::vector<std::string> replaced;
        write_round(round, files, replaced);
        lock.lock();
        for (std::string& old_file : replaced) s.replaced.push_back(std::move(old_file));
        s.spare_files = count_spares();
        for (size_t i = 0; i < round.size(); i++) {
            if (files[i].result == written) continue;
            // The write stood for every ticket from the first merged into it;
            // only the newest is known here, which is enough for a waiter of
            // that path to find it.
            const entry& e = round[i];
            s.failures.push_back(
                {e.path, e.owner, e.id, files[i].result == open_failed, files[i].error, 0, e.last_ticket});
            s.any_failures.store(true);
        }
        s.in_flight.clear();
        s.round_first = 0;
        round.clear();
        settle_mark(s);
        s.progress.notify_all();
        lock.unlock();
        call_durable_hooks();
        lock.lock();
    }
}

void before_fork()
{
    state().guard.lock();
}

void after_fork_parent()
{
    state().guard.unlock();
}

// The child has no writer thread: what the parent had handed over is the
// parent's to finish, and the child starts a thread of its own when it
// hands something over.
void after_fork_child()
{
    writer_state& s = state();
    // The parent's writer may have been waiting on them: their copies count
    // a waiter that does not exist in the child, and a signal would wait for
    // it for ever. Nobody waits on them here, so they start afresh.
    new (&s.work) std::condition_variable;
    new (&s.progress) std::condition_variable;
    s.running = false;
    s.queued.clear();
    s.queued_at.clear();
    s.in_flight.clear();
    s.replaced.clear();
    // The spares are the parent's files.
    spare_pools().clear();
    s.spare_files = 0;
    s.drain_waiters = 0;
    s.round_first = 0;
    s.durable.store(s.latest.load());
    s.guard.unlock();
}

void ensure_running(writer_state& s)
{
    if (s.running) return;
    if (!s.fork_handlers) {
        pthread_atfork(before_fork, after_fork_parent, after_fork_child);
        s.fork_handlers = true;
    }
    std::thread writer(writer_loop);
    pthread_setname_np(writer.native_handle(), "row_writer");
    writer.detach();
    s.running = true;
}

uint64_t queue_write(writer_state& s, std::string path, std::string content, const void* owner, int id,
                     bool private_file = false, bool append = false, bool soft = false)
{
    ensure_running(s);
    const bool first_waiting = s.queued.empty();
    const uint64_t ticket = s.latest.load() + 1;
    s.latest.store(ticket);
    if (!soft) s.latest_firm.store(ticket);
    const std::string key = queue_key(path, append);
    const auto at = s.queued_at.find(key);
    if (at != s.queued_at.end()) {
        entry& e = s.queued[at->second];
        if (append) e.content += content;
        else e.content = std::move(content);
        e.owner = owner;
        e.id = id;
        e.last_ticket = ticket;
        // A private file stays private when a plain write of it follows.
        e.private_file = e.private_file || private_file;
    } else {
        s.queued_at[key] = ticket;
        s.queued.emplace(ticket, entry{std::move(path), std::move(content), owner, id, ticket, private_file, append});
    }
    // The writer waits for a first write, then gathers more for the collect
    // window unless the round fills first: a wake-up for any write between
    // those would only send it back to sleep, after it had contended for the
    // guard this thread holds. A call's end hands over several rows at once.
    if (first_waiting || s.queued.size() >= round_files) s.work.notify_one();
    return ticket;
}

bool nothing_pending(const writer_state& s)
{
    return s.durable.load() == s.latest.load();
}

}  // namespace

namespace {

// The writer makes missing folders: a new folder costs the file system more
// than a file, and the thread handing over goes on meanwhile.
uint64_t hand_off(const str& content, const str& path, const void* owner, int id, bool private_file, bool append,
                  bool soft = false)
{
    const str name = path.normalize_path();
    std::string plain_path = plain(name);
    std::string plain_content = plain(content);
    writer_state& s = state();
    std::lock_guard<std::mutex> lock(s.guard);
    return queue_write(s, std::move(plain_path), std::move(plain_content), owner, id, private_file, append, soft);
}

}  // namespace

uint64_t hand_off_write(const str& content, const str& path, const void* owner, int id)
{
    return hand_off(content, path, owner, id, false, false);
}

uint64_t hand_off_soft_write(const str& content, const str& path, const void* owner, int id)
{
    return hand_off(content, path, owner, id, false, false, true);
}

uint64_t hand_off_private_write(const str& content, const str& path)
{
    return hand_off(content, path, nullptr, 0, true, false);
}

uint64_t hand_off_private_append(const str& text, const str& path)
{
    return hand_off(text, path, nullptr, 0, true, true);
}

bool add_batch_durable_hook(void (*hook)())
{
    for (auto& place : durable_hooks) {
        void (*empty)() = nullptr;
        if (place.compare_exchange_strong(empty, hook) || empty == hook) return true;
    }
    return false;
}

void start_batch_writer()
{
    writer_state& s = state();
    std::lock_guard<std::mutex> lock(s.guard);
    ensure_running(s);
}

uint64_t durable_ticket()
{
    return state().durable.load();
}

uint64_t latest_ticket()
{
    return state().latest.load();
}

uint64_t latest_firm_ticket()
{
    return state().latest_firm.load();
}

batch_syncs batch_sync_counts()
{
    return {file_syncs.load(), file_system_syncs.load(), folder_syncs.load()};
}

void wait_durable(uint64_t ticket)
{
    writer_state& s = state();
    if (s.durable.load() >= ticket) return;
    std::unique_lock<std::mutex> lock(s.guard);
    s.progress.wait(lock, [&] { return s.durable.load() >= ticket; });
}

void flush_handed_off_writes()
{
    wait_durable(latest_ticket());
}

void remove_when_idle(const str& path)
{
    writer_state& s = state();
    std::lock_guard<std::mutex> lock(s.guard);
    ensure_running(s);
    s.replaced.push_back(plain(path));
    s.work.notify_one();
}

bool wait_replaced_files_removed(int max_ms)
{
    writer_state& s = state();
    std::unique_lock<std::mutex> lock(s.guard);
    const auto idle = [&] {
        return s.queued.empty() && s.round_first == 0 && s.replaced.empty() && s.spare_files == 0;
    };
    s.drain_waiters++;
    s.work.notify_one();
    bool done = true;
    if (max_ms < 0) s.progress.wait(lock, idle);
    else done = s.progress.wait_for(lock, std::chrono::milliseconds(max_ms), idle);
    s.drain_waiters--;
    return done;
}

bool handed_off_failures()
{
    return state().any_failures.load();
}

std::list<failed_write> take_failed_writes()
{
    std::list<failure_record> records;
    {
        writer_state& s = state();
        std::lock_guard<std::mutex> lock(s.guard);
        records.swap(s.failures);
        s.any_failures.store(false);
    }
    std::list<failed_write> result;
    for (const failure_record& record : records) {
        failed_write failure;
        failure.path = str(record.path.data(), int(record.path.size()));
        failure.owner = record.owner;
        failure.id = record.id;
        failure.open_failed = record.open_failed;
        failure.error = record.error;
        result.push_back(failure);
    }
    return result;
}

void log_failed_write(const failed_write& failure)
{
    if (!core_log_enabled(0, 1)) return;
    core_log_add(0, 1,
                 str::sprintf(failure.open_failed ? "Could not open %s for writing: %s" : "Could not write %s: %s",
                              str::make_arg(failure.path), str::make_arg(write_error_text(failure.error))));
}

bool pending_content(const str& path, str& content)
{
    writer_state& s = state();
    if (nothing_pending(s)) return false;
    const std::string key = plain(path);
    std::lock_guard<std::mutex> lock(s.guard);
    const auto queued = s.queued_at.find(key);
    if (queued != s.queued_at.end()) {
        const std::string& bytes = s.queued[queued->second].content;
        content = str(bytes.data(), int(bytes.size()));
        return true;
    }
    const auto flying = s.in_flight.find(key);
    if (flying == s.in_flight.end()) return false;
    content = str(flying->second->content.data(), int(flying->second->content.size()));
    return true;
}

int write_behind_pending(const str& content, const str& path)
{
    writer_state& s = state();
    if (nothing_pending(s)) return -1;
    const std::string key = plain(path);
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(s.guard);
        if (!s.queued_at.count(key) && !s.in_flight.count(key)) return -1;
        ticket = queue_write(s, key, plain(content), nullptr, 0);
    }
    wait_durable(ticket);
    failed_write failure;
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(s.guard);
        for (auto it = s.failures.begin(); it != s.failures.end(); ++it) {
            if (it->path != key || it->last_ticket < ticket) continue;
            // The caller reports this failure itself; the owner of the write
            // it joined learns nothing of a content that was not its own.
            failure.open_failed = it->open_failed;
            failure.error = it->error;
            s.failures.erase(it);
            s.any_failures.store(!s.failures.empty());
            failed = true;
            break;
        }
    }
    if (!failed) return 1;
    failure.path = path;
    log_failed_write(failure);
    return 0;
}

void forget_pending(const str& path)
{
    writer_state& s = state();
    if (nothing_pending(s)) return;
    const std::string key = plain(path);
    const std::string append_key = queue_key(key, true);
    std::unique_lock<std::mutex> lock(s.guard);
    // Lines still to be added to the file go with it.
    for (const std::string& each : {key, append_key}) {
        const auto queued = s.queued_at.find(each);
        if (queued == s.queued_at.end()) continue;
        s.queued.erase(queued->second);
        s.queued_at.erase(queued);
        settle_mark(s);
        s.progress.notify_all();
    }
    s.progress.wait(lock, [&] { return !s.in_flight.count(key) && !s.in_flight.count(append_key); });
}
