// The files of a persistent table: one file per row ("<id>.xml", in the XML
// form or the binary form that begins with "TLVB") and the id counter file
// "index.txt", in the folder named after the table. Every rewrite replaces
// the whole file atomically, so a crash leaves the old row or the new one.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <set>
#include <utility>
#include <vector>

#include "core/string/batched_writes.h"
#include "core/string/decimal.h"
#include "core/string/file_helpers.h"
#include "core/string/side_by_side.h"
#include "core/string/xml_escape.h"
#include "core/text/encoding.h"
#include "core/xml/xml_tree.h"
#include "db/archived_row_file.h"
#include "db/table.h"
#include "db/table_internal.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/settings/failover_state.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"

namespace {

// Stores the values read from a row file, a column given twice keeping its
// last value as before.
void fill_row(table::row& r, const std::vector<std::pair<int, str>>& found)
{
    int highest = -1;
    for (const auto& [column, value] : found)
        if (column > highest) highest = column;
    r.resize(highest + 1);
    for (const auto& [column, value] : found) r.values[column] = value;
}

const char xml_declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
const char binary_magic[] = "TLVB";
constexpr int binary_magic_length = 4;
constexpr int encrypted_flag = 0x8000;
constexpr int one_line = INT_MAX;

// The decimal number at the start of a text (blanks and tabs skipped, an
// optional sign), computed in 64 bits and no longer grown once it reaches
// 2^40, so that any number of digits from a file stays harmless.
int64_t leading_number(const str& text)
{
    const unsigned char* p = text.get_bytes();
    const int n = text.length();
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
    if (i < n && p[i] == '+') i++;
    bool negative = false;
    if (i < n && p[i] == '-') {
        negative = true;
        i++;
    }
    const int64_t value = int64_t(read_decimal(p + i, n - i, (int64_t(1) << 40) - 1).value);
    return negative ? -value : value;
}

// n big-endian bytes at pos; bytes past the end count as 0.
uint32_t read_big_endian(const unsigned char* bytes, int64_t length, int64_t pos, int n)
{
    uint32_t value = 0;
    for (int i = 0; i < n; i++) {
        value <<= 8;
        if (pos + i < length) value |= bytes[pos + i];
    }
    return value;
}

// The bytes from pos on, at most count of them.
str take_bytes(const str& content, int64_t pos, int64_t count)
{
    const int64_t left = int64_t(content.length()) - pos;
    if (left <= 0 || count <= 0) return str();
    return content.midstr(int(pos), int(count < left ? count : left));
}

// When this process started, for the temporary files of an earlier one.
const struct timespec process_start = [] {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

// The entry of the folder (its path ends in a NUL) was last written before
// this process started.
bool older_than_process(const str& folder, const str& entry)
{
    const str path = folder.leftstr(folder.length() - 1) + "/" + entry + nul_str;
    struct stat info;
    if (stat(path.get_chars(), &info) != 0) return false;
    const struct timespec& written = info.st_mtim;
    return written.tv_sec < process_start.tv_sec ||
           (written.tv_sec == process_start.tv_sec && written.tv_nsec < process_start.tv_nsec);
}

bool is_standby()
{
    return failover_enabled() && failover_is_standby();
}

thread_local int open_batches = 0;

// Set while the timed round hands its rows over: nobody is told of those
// writes, so nothing that waits for the writes before it waits for them.
thread_local bool soft_round = false;

uint64_t hand_off_row_file(const str& content, const str& path, const void* owner, int id)
{
    return soft_round ? hand_off_soft_write(content, path, owner, id) : hand_off_write(content, path, owner, id);
}

// Rows written on this thread while a batch is open. A row is often written
// several times in a row (the upgrade sets an account's columns one by one,
// a call updates its record at each step): its file is built and handed over
// once, when the batch ends, finishes, or somebody is about to be told
// that what came before is done.
thread_local std::set<std::pair<table*, int>>* deferred_rows = nullptr;

// Rows whose changes are all of lazy columns, waiting to be handed over
// together by the timer (or with their next change of another column).
// Touched under ctrl_run_mutex only, like the tables. Never destroyed:
// global tables go away at exit in any order.
std::set<std::pair<table*, int>>& lazy_rows()
{
    static auto* rows = new std::set<std::pair<table*, int>>;
    return *rows;
}

timeout& lazy_rows_timer()
{
    static timeout* timer = new timeout;
    return *timer;
}

// Rows whose last write failed, waiting for the retry timer. Touched under
// ctrl_run_mutex only; never destroyed, as lazy_rows.
std::set<std::pair<table*, int>>& failed_rows()
{
    static auto* rows = new std::set<std::pair<table*, int>>;
    return *rows;
}

timeout& failed_rows_timer()
{
    static timeout* timer = new timeout;
    return *timer;
}

// The rows of a waiting set, taken out first (a row handed over, or failing
// again, comes back into it only later), and its timer cleared.
std::set<std::pair<table*, int>> take_waiting(std::set<std::pair<table*, int>>& waiting, timeout& timer)
{
    std::set<std::pair<table*, int>> rows = std::move(waiting);
    waiting.clear();
    if (!rows.empty()) timer.clear();
    return rows;
}

void failed_rows_due() NO_THREAD_SAFETY_ANALYSIS
{
    // The control half's timer thread holds ctrl_run_mutex for its callbacks.
    ctrl_run_mutex.must_own();
    // The control half does not wait for a failing disk: what fails again
    // comes back through the writer's failure records and waits for the
    // next period.
    table::hand_off_failed_rows();
}

// A batch that failed leaves its records with the writer until the control
// half takes them; a quiet system would take them only at its next row
// write, and its records would wait for the disk in no retry at all.
void failures_due() NO_THREAD_SAFETY_ANALYSIS
{
    ctrl_run_mutex.must_own();
    // Logged and put to the retry timer by the recovery itself.
    static_cast<void>(table::recover_failed_writes());
}

// On the writer thread after each batch: the control half's timer thread
// takes the failures at once.
void take_failures_soon()
{
    if (!handed_off_failures()) return;
    static timeout* timer = new timeout;
    timer->callback(http_thread_queue, 0, callback_argument(failures_due));
}

// Installed before main, before the writer can start.
const bool failure_hook_installed = add_batch_durable_hook(take_failures_soon);

void lazy_rows_due() NO_THREAD_SAFETY_ANALYSIS
{
    // The control half's timer thread holds ctrl_run_mutex for its callbacks.
    ctrl_run_mutex.must_own();
    table::hand_off_lazy_rows();
}

// The tables alive, so that a failure record of the batch writer is turned
// back into a change mark only on a table that still exists.
struct live_table_set {
    std::mutex guard;
    std::set<const table*> tables;
};

live_table_set& live_tables()
{
    // Never destroyed: global tables are destroyed at exit in any order.
    static live_table_set* live = new live_table_set;
    return *live;
}

}  // namespace

void register_live_table(const table* t, bool alive)
{
    live_table_set& live = live_tables();
    std::lock_guard<std::mutex> lock(live.guard);
    if (alive) live.tables.insert(t);
    else live.tables.erase(t);
}

row_write_batch::row_write_batch()
{
    open_batches++;
}

row_write_batch::~row_write_batch()
{
    row_write_batch::hand_off_deferred();
    open_batches--;
}

bool row_write_batch::active()
{
    return open_batches > 0;
}

bool row_write_batch::finish()
{
    row_write_batch::hand_off_deferred();
    flush_handed_off_writes();
    return table::recover_failed_writes() == 0;
}

// A thread defers rows only inside a batch, under ctrl_run_mutex, which it
// holds until its batch ends; a thread without a batch finds nothing here.
void row_write_batch::hand_off_deferred() NO_THREAD_SAFETY_ANALYSIS
{
    if (!deferred_rows || deferred_rows->empty()) return;
    // Taken first: a write below may find a failure record and mark rows
    // changed, never adding to this set.
    const std::set<std::pair<table*, int>> rows = std::move(*deferred_rows);
    deferred_rows->clear();
    for (const auto& [owner, id] : rows) owner->hand_off_row(id);
}

void forget_deferred_rows(const table* t)
{
    if (!deferred_rows) return;
    for (auto it = deferred_rows->begin(); it != deferred_rows->end();)
        it = it->first == t ? deferred_rows->erase(it) : std::next(it);
}

void forget_lazy_rows(const table* t)
{
    for (auto* rows : {&lazy_rows(), &failed_rows()})
        for (auto it = rows->begin(); it != rows->end();)
            it = it->first == t ? rows->erase(it) : std::next(it);
}

void table::hand_off_row(int id)
{
    row* r = row_of(id);
    // Removed since (its file went with it) or written by a later plain write.
    if (!r || !r->changed) return;
    // The id counter on disk stays above every row file, so that a restart
    // never hands out the id of a stored row. Inside a batch (where this
    // runs) the counter goes to the writer too, and a failure of it comes
    // back through recover_failed_writes.
    static_cast<void>(write_index());
    hand_off_row_file(written_row_file(*r), row_path(id), this, id);
    r->changed = r->urgent = false;
    r->stored = true;
}

void table::hand_off_rows(const std::set<std::pair<table*, int>>& rows)
{
    // The id counters go to the writer with the rows, not synced one by one
    // on this thread (a storm of new bindings moves one every round).
    row_write_batch batch;
    for (const auto& [owner, id] : rows)
        if (owner->files_wanted()) owner->hand_off_row(id);
}

void table::hand_off_lazy_rows()
{
    const std::set<std::pair<table*, int>> rows = take_waiting(lazy_rows(), lazy_rows_timer());
    soft_round = true;
    hand_off_rows(rows);
    soft_round = false;
}

void table::defer_lazy_row(int id)
{
    lazy_rows().insert({this, id});
    timeout& timer = lazy_rows_timer();
    if (!timer.pending())
        timer.callback(http_thread_queue, rtimestamp::ms2ticks(lazy_write_delay_ms), callback_argument(lazy_rows_due));
}

void table::retry_row_later(int id)
{
    failed_rows().insert({this, id});
    timeout& timer = failed_rows_timer();
    if (!timer.pending())
        timer.callback(http_thread_queue, rtimestamp::ms2ticks(failed_write_retry_ms), callback_argument(failed_rows_due));
}

int table::retry_failed_rows()
{
    if (failed_rows().empty()) return 0;
    {
        row_write_batch batch;
        hand_off_failed_rows();
        // Nobody waits on these rows: the result is the set below.
        static_cast<void>(batch.finish());
    }
    return int(failed_rows().size());
}

void table::hand_off_failed_rows()
{
    hand_off_rows(take_waiting(failed_rows(), failed_rows_timer()));
}

int table::recover_failed_writes()
{
    if (!handed_off_failures()) return 0;
    const std::list<failed_write> failures = take_failed_writes();
    for (const failed_write& failure : failures) {
        log_failed_write(failure);
        bool alive;
        {
            live_table_set& live = live_tables();
            std::lock_guard<std::mutex> lock(live.guard);
            alive = live.tables.count(static_cast<const table*>(failure.owner)) != 0;
        }
        if (!alive) continue;
        // The owner pointer is one of ours: the tables hand their own address over.
        table& t = *const_cast<table*>(static_cast<const table*>(failure.owner));
        if (failure.id == 0) {
            t.written_id = 0;
        } else if (row* r = t.row_of(failure.id)) {
            r->changed = r->urgent = true;
            t.retry_row_later(failure.id);
        }
    }
    return int(failures.size());
}

bool table::files_wanted() const
{
    return persistent && !name.empty() && !is_standby();
}

str table::row_path(int id) const
{
    str path = name;
    path += '/';
    path += str(id, 0);
    path += ".xml";
    return path;
}

void table::read(const str& table_name)
{
    open(table_name);
    if (!persistent || is_standby()) return;
    std::list<int> ids;
    list_rows_at_open(ids);
    read_rows(ids);
}

void table::list_rows_at_open(std::list<int>& ids)
{
    std::list<str> stale;
    scan_folder(ids, &stale);
    for (const str& file : stale) remove_when_idle(name + "/" + file);
}

namespace {

// Row files read ahead at once; their contents wait in memory to be filed.
constexpr size_t read_window = 4096;
constexpr unsigned most_readers = 4;
// Fewer files than this are read on the calling thread alone.
constexpr size_t fewest_shared = 256;

// A regular file's bytes by its path, through the system allocator alone:
// reader threads never touch the string allocator, whose mutexes are inert
// while the start-up still runs on one thread. False when the file cannot
// be read so, or is empty; the caller then reads it the ordinary way.
bool read_plain_file(const std::string& path, std::string& bytes)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size <= 0 || info.st_size > INT32_MAX) {
        close(fd);
        return false;
    }
    // A file too large for one block is left to the ordinary read, which
    // refuses it the same way; a failure here must not end the thread.
    try {
        bytes.resize(size_t(info.st_size));
    } catch (const std::bad_alloc&) {
        close(fd);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    close(fd);
    return done == bytes.size();
}

// Reads the files of the paths into bytes (same places; ok tells which
// were read), on a few threads at once when there are many.
void read_plain_files(const std::vector<std::string>& paths, std::vector<std::string>& bytes,
                      std::vector<char>& ok)
{
    bytes.assign(paths.size(), std::string());
    ok.assign(paths.size(), 0);
    run_side_by_side(paths.size(), fewest_shared, most_readers,
                     [&](size_t i) { ok[i] = read_plain_file(paths[i], bytes[i]) ? 1 : 0; });
}

}  // namespace

// Opening and reading tens of thousands of small files is mostly system
// calls, which run side by side: the files of a window are read by a few
// threads at once, then filed on this thread in folder order, as read_row
// files one (a write still in the batches is newer than the file).
void table::read_rows(const std::list<int>& ids)
{
    std::vector<int> window;
    std::vector<str> names;
    std::vector<std::string> paths;
    std::vector<std::string> bytes;
    std::vector<char> ok;
    std::vector<str> queued;
    std::vector<char> is_queued;
    auto it = ids.begin();
    while (it != ids.end()) {
        window.clear();
        names.clear();
        paths.clear();
        queued.clear();
        is_queued.clear();
        for (; it != ids.end() && window.size() < read_window; ++it) {
            if (*it < 1 || *it > max_row_id || exists(*it)) continue;
            window.push_back(*it);
            names.push_back(row_path(*it).normalize_path());
            // A write still in the batches is taken before any file is read,
            // so that a landing write cannot slip in between; its file is
            // not read at all.
            str content;
            is_queued.push_back(pending_content(names.back(), content) ? 1 : 0);
            queued.push_back(content);
            if (is_queued.back())
                paths.emplace_back();
            else
                paths.emplace_back(reinterpret_cast<const char*>(names.back().get_bytes()),
                                   size_t(names.back().length()));
        }
        read_plain_files(paths, bytes, ok);
        for (size_t i = 0; i < window.size(); i++) {
            if (is_queued[i])
                file_row(window[i], queued[i]);
            else if (ok[i])
                file_row(window[i], str(bytes[i].data(), int(bytes[i].size())));
            else
                file_row(window[i], read_whole_file(row_path(window[i]), false));
        }
    }
}

void table::file_row(int id, const str& content)
{
    // A row made meanwhile (the same id twice in the list) keeps its values.
    if (content.empty() || exists(id)) return;
    row& r = make_row(id);
    parse_row_file(content, r);
    file_in_indexes(id, r);
}

void table::open(const str& table_name)
{
    // The folder is read as it will be once every queued write has landed,
    // lazy ones included: the rows in memory are dropped below.
    hand_off_lazy_rows();
    row_write_batch::hand_off_deferred();
    flush_handed_off_writes();
    recover_failed_writes();
    pages.clear();
    for (auto& [column, index] : indexes) index.by_value.clear();
    row_changes++;
    next_id = 1;
    name = table_name;
    read_index();
}

void table::read_index()
{
    const int64_t value = leading_number(read_whole_file(name + "/index.txt", true));
    // The table never writes a counter below 1; a damaged one starts over.
    if (value < 1)
        next_id = 1;
    else if (value > int64_t(max_row_id) + 1)
        next_id = max_row_id + 1;
    else
        next_id = int(value);
    // The first counter write after an open writes even an unchanged value:
    // a reopened table (or one opened under another name) never skips a
    // counter it has not written there.
    written_id = 0;
}

void table::list_rows(std::list<int>& ids) const
{
    scan_folder(ids, nullptr);
}

void table::scan_folder(std::list<int>& ids, std::list<str>* stale) const
{
    // Only the names count: a table of many rows is listed without a look
    // at each entry's kind or size.
    const str folder = name.normalize_path() + nul_str;
    DIR* dir = opendir(folder.get_chars());
    if (!dir) return;
    const str own_temp = str(".tmp-") + str(int(getpid()), 1) + "-";
    while (const struct dirent* item = readdir(dir)) {
        const str entry(item->d_name);
        if (stale) {
            // A temporary file of another process: a write cut short, or the
            // old content of a replaced row that process had no time to
            // remove. The folder belongs to one process at a time. A file
            // named with this process's id but older than the process is an
            // earlier process's of the same id (a server restarted in a
            // container is often process 1 each time).
            const int temp = entry.find(".tmp-");
            if (temp > 0 && (entry.find(own_temp) < 0 || older_than_process(folder, entry))) {
                stale->push_back(entry);
                continue;
            }
        }
        const int dot = entry.find(dot_str);
        const str number = dot < 0 ? entry : entry.leftstr(dot);
        if (!number.is_number() || entry != number + ".xml") continue;
        const int64_t id = leading_number(number);
        if (id >= 1 && id <= max_row_id) ids.push_back(int(id));
    }
    closedir(dir);
}

void table::row_file_values(const str& content, std::map<str, str>& values) const
{
    values.clear();
    row r;
    parse_row_file(content, r);
    for (const auto& [column, number] : columns) values[column] = r.value(number);
}

void table::read_row(int id)
{
    ctrl_run_mutex.must_own();
    srv_run_mutex.must_not_own();
    if (id < 1 || id > max_row_id) return;
    // A row already in memory was made or changed after start (the
    // background reader of large tables runs while the table is in use);
    // its file is older, and filing it again would break the indexes.
    if (exists(id)) return;
    file_row(id, read_whole_file(row_path(id), false));
}

void table::parse_row_file(const str& content, row& r) const
{
    // The mark in the file, not the column's declaration, says whether a
    // value is enciphered: columns may change their declaration between runs.
    // The values are gathered first, so that the row grows once to the
    // highest column the file fills.
    std::vector<std::pair<int, str>> found;
    found.reserve(16);
    if (content.leftstr(binary_magic_length) == binary_magic) {
        const unsigned char* bytes = content.get_bytes();
        const int64_t length = content.length();
        int64_t pos = binary_magic_length;
        while (pos < length) {
            const uint32_t header = read_big_endian(bytes, length, pos, 2);
            pos += 2;
            const int64_t name_length = header & 0x7FFF;
            const str column = take_bytes(content, pos, name_length);
            pos += name_length;
            const int64_t value_length = read_big_endian(bytes, length, pos, 4);
            pos += 4;
            const str value = take_bytes(content, pos, value_length);
            pos += value_length;
            const int n = column.empty() ? -1 : find_column(column);
            if (n >= 0) found.push_back({n, (header & encrypted_flag) ? decrypt(value) : value});
        }
        fill_row(r, found);
        return;
    }
    const xml_tree root(content, true);
    if (root.get_name() != "row") return;
    str rest = root.get_body();
    const str encrypted_attribute("encrypted");
    while (!rest.empty()) {
        const xml_tree element(xml_cut_element(rest), false);
        const str column = element.get_name();
        const int n = column.empty() ? -1 : find_column(column);
        if (n < 0) continue;
        const str text = element.get_value();
        found.push_back(
            {n, element.get_attribute(encrypted_attribute) == true_str ? decrypt(base64_decode(text)) : text});
    }
    fill_row(r, found);
}

namespace {

// The names of a blank-separated list with the name added once.
void add_name(str& names, const str& name)
{
    for (int i = 0;; i++) {
        const str word = names.word(i, str(" "));
        if (word.empty()) break;
        if (word == name) return;
    }
    names += (names.empty() ? str() : str(" ")) + name;
}

// An enciphered value holds its 16-byte IV before the text: anything beyond
// it is a value that was there.
constexpr int64_t enciphered_overhead = 16;

// The row's own mark read into the archive's list: a left-out column's name
// carried on; an untold secret's word kept aside, since its value, left out,
// is nothing to wait for.
void read_mark(const str& mark, str& left_out, std::set<str>& untold)
{
    const str prefix(untold_secret_prefix);
    for (int i = 0;; i++) {
        const str word = mark.word(i, str(" "));
        if (word.empty()) break;
        if (word.leftstr(prefix.length()) == prefix)
            untold.insert(word.midstr(prefix.length()));
        else
            add_name(left_out, word);
    }
}

// The list without the untold secrets.
str told_only(const str& left_out, const std::set<str>& untold)
{
    str kept;
    for (int i = 0;; i++) {
        const str word = left_out.word(i, str(" "));
        if (word.empty()) break;
        if (untold.count(word) == 0) add_name(kept, word);
    }
    return kept;
}

}  // namespace

str archived_row_file(const table& rows, const str& row_file, bool keep_secrets)
{
    const auto secret = [&rows](const str& column) { return !column.empty() && rows.is_secret(column); };
    // The row's own list (from an earlier archive) and the columns this one
    // leaves out that held a value, where the table keeps such a list.
    // Every table's row names what it lost: one without the column reads
    // past the mark, and the restore notes it apart.
    const bool lists_left_out = !keep_secrets;
    const str left_out_name(table::left_out_secrets_column);
    str left_out;
    std::set<str> untold;
    bool changed = false;
    if (row_file.leftstr(binary_magic_length) == binary_magic) {
        const unsigned char* bytes = row_file.get_bytes();
        const int64_t length = row_file.length();
        str kept = binary_magic;
        int64_t pos = binary_magic_length;
        while (pos < length) {
            const int64_t start = pos;
            const uint32_t header = read_big_endian(bytes, length, pos, 2);
            const str column = take_bytes(row_file, pos + 2, header & 0x7FFF);
            pos += 2 + (header & 0x7FFF);
            const int64_t value_length = read_big_endian(bytes, length, pos, 4);
            const str value = take_bytes(row_file, pos + 4, value_length);
            pos += 4 + value_length;
            const bool marked = (header & encrypted_flag) != 0;
            if (lists_left_out && column == left_out_name) {
                read_mark(value, left_out, untold);
                changed = true;
            } else if (!marked && !secret(column)) {
                kept += take_bytes(row_file, start, pos - start);
            } else if (!keep_secrets) {
                if (lists_left_out && value.length() > (marked ? enciphered_overhead : 0)) add_name(left_out, column);
                changed = true;
            } else if (marked) {
                kept += take_bytes(row_file, start, pos - start);
            } else {
                const str stored = table::encrypt(value);
                const int enciphered_header = column.length() | encrypted_flag;
                kept += str(static_cast<unsigned char>(enciphered_header >> 8),
                            static_cast<unsigned char>(enciphered_header & 0xFF));
                kept += column;
                kept += int_to_bytes(uint32_t(stored.length()), 4);
                kept += stored;
                changed = true;
            }
        }
        left_out = told_only(left_out, untold);
        if (!left_out.empty()) {
            kept += str(static_cast<unsigned char>(left_out_name.length() >> 8),
                        static_cast<unsigned char>(left_out_name.length() & 0xFF));
            kept += left_out_name;
            kept += int_to_bytes(uint32_t(left_out.length()), 4);
            kept += left_out;
        }
        return changed ? kept : row_file;
    }
    const xml_tree root(row_file, true);
    if (root.get_name() != "row") return row_file;
    str rest = root.get_body();
    str body;
    const str encrypted_attribute("encrypted");
    while (!rest.empty()) {
        const str text = xml_cut_element(rest);
        const xml_tree element(text, false);
        const str column = element.get_name();
        const bool marked = element.get_attribute(encrypted_attribute) == true_str;
        if (lists_left_out && column == left_out_name) {
            read_mark(element.get_value(), left_out, untold);
            changed = true;
        } else if (!marked && !secret(column)) {
            body += text;
        } else if (!keep_secrets) {
            const str value = element.get_value();
            if (lists_left_out && (marked ? base64_decode(value).length() > enciphered_overhead : !value.empty()))
                add_name(left_out, column);
            changed = true;
        } else if (marked) {
            body += text;
        } else {
            body += str("<") + column + " encrypted=\"true\">" + base64_encode(table::encrypt(element.get_value()), one_line) +
                    "</" + column + ">";
            changed = true;
        }
    }
    left_out = told_only(left_out, untold);
    if (!left_out.empty()) body += str("<") + left_out_name + ">" + xml_escape(left_out) + "</" + left_out_name + ">";
    if (!changed) return row_file;
    return str(xml_declaration) + (body.empty() ? str("<row/>") : str("<row>") + body + "</row>");
}

str table::build_row_file(const row& r)
{
    // Columns in name order; an empty plain value is left out, an encrypted
    // one never is (its stored form holds at least the IV).
    str file;
    if (binary_form) {
        file = binary_magic;
        for (const auto& [column, number] : columns) {
            const bool enciphered = encrypted_column(number);
            const str& value = r.value(number);
            if (!enciphered && value.empty()) continue;
            const str stored = enciphered ? encrypt(value) : value;
            const int header = column.length() | (enciphered ? encrypted_flag : 0);
            file += str(static_cast<unsigned char>(header >> 8), static_cast<unsigned char>(header & 0xFF));
            file += column;
            file += int_to_bytes(uint32_t(stored.length()), 4);
            file += stored;
        }
        return file;
    }
    str body;
    for (const auto& [column, number] : columns) {
        const bool enciphered = encrypted_column(number);
        const str& value = r.value(number);
        if (!enciphered && value.empty()) continue;
        body += '<';
        body += column;
        if (enciphered) {
            body += " encrypted=\"true\">";
            body += base64_encode(encrypt(value), one_line);
        } else {
            body += '>';
            body += xml_escape(value);
        }
        body += "</";
        body += column;
        body += '>';
    }
    file = xml_declaration;
    if (body.empty()) {
        file += "<row/>";
    } else {
        file += "<row>";
        file += body;
        file += "</row>";
    }
    return file;
}

str table::written_row_file(row& r)
{
    const str file = build_row_file(r);
    // Slots grown by doubling while the row was filled are let go past its
    // last value: an account row that a call gave one value more in a high
    // column had grown to every column of the table.
    int filled = r.count;
    while (filled > 0 && r.values[filled - 1].empty()) filled--;
    r.shrink(filled);
    if (!binary_form) return file;
    // The file lists the values in the order build_row_file wrote them:
    // each entry a two-byte header, the column's name, a four-byte length
    // and the value's bytes, which for a plain value are the value itself.
    // Its bytes are taken as a row read from its file takes them: a block
    // whose bytes were taken is shared by the values cut from it, where a
    // small part of a large block would be copied apart.
    const unsigned char* bytes = file.get_bytes();
    int64_t pos = binary_magic_length;
    for (const auto& [column, number] : columns) {
        const bool enciphered = encrypted_column(number);
        const str& value = r.value(number);
        if (!enciphered && value.empty()) continue;
        pos += 2 + column.length();
        const int64_t length = read_big_endian(bytes, file.length(), pos, 4);
        pos += 4;
        pos += length;
        if (enciphered) continue;
        const str held = file.midstr(int(pos - length), int(length));
        // The index files the value under a key that may hold the old
        // value's own block; the key then holds the file's bytes too.
        if (auto ix = indexes.find(number); ix != indexes.end()) {
            auto& by_value = ix->second.by_value;
            auto entry = by_value.find(value);
            if (entry != by_value.end() && entry->first.peek_bytes() == value.peek_bytes()) {
                const auto after = std::next(entry);
                auto node = by_value.extract(entry);
                node.key() = held;
                by_value.insert(after, std::move(node));
            }
        }
        r.values[number] = held;
    }
    return file;
}

bool table::write_row(int id, bool notify)
{
    if (id < 1 || !files_wanted()) return true;
    if (handed_off_failures()) recover_failed_writes();
    bool ok = true;
    if (row* r = row_of(id)) {
        if (r->changed && (!r->urgent || (rows_lazy && !writing_all))) {
            // Only lazy columns moved (or the table's rows all wait for the
            // timed round): the timer writes the row, or the next change of
            // another column does.
            defer_lazy_row(id);
        } else if (r->changed && row_write_batch::active()) {
            // Stays marked changed until the batch hands it over.
            if (!deferred_rows) deferred_rows = new std::set<std::pair<table*, int>>;
            deferred_rows->insert({this, id});
        } else if (r->changed) {
            // The id counter on disk stays above every row file, so that a
            // restart never hands out the id of a stored row; rows that live
            // only in memory (bindings, calls) cost no counter write.
            if (!write_index()) ok = false;
            // Even a failed write may leave a file behind.
            r->stored = true;
            if (write_whole_file(written_row_file(*r), row_path(id))) {
                r->changed = r->urgent = false;
            } else {
                // A failed write keeps the old file and the mark, so the next
                // write of the row (or the retry timer) tries again; the file
                // helper logs which file and why.
                ok = false;
                failed_write_count++;
                retry_row_later(id);
            }
        }
    } else {
        const str path = row_path(id);
        if (!remove_file(path, true) && file_exists(path)) {
            // Left in place, the file would bring the row back at the next start.
            if (log_enabled(log_category::GENERAL, 1))
                log_add_message(log_category::GENERAL, 1, 0,
                                str::sprintf("Cannot remove file %s", str::make_arg(path)), empty_str);
            failed_write_count++;
            ok = false;
        }
    }
    if (notify && callback) callback(name, id);
    return ok;
}

bool table::write_changed_rows()
{
    if (!files_wanted()) return true;
    // Rows of a table that waits for the timed round are written here too.
    writing_all = true;
    struct reset {
        bool& flag;
        ~reset() { flag = false; }
    } done{writing_all};
    bool ok = true;
    for (int id = first(); id > 0; id = next(id)) {
        row* r = row_of(id);
        if (!r || !r->changed) continue;
        // Lazy changes too: nothing comes after this write.
        r->urgent = true;
        if (!write_row(id, false)) ok = false;
    }
    return write_index() && ok;
}

namespace {

// The tables whose counter goes ahead, and by how many ids. Set while the
// tables are declared, read under ctrl_run_mutex like the tables themselves.
struct counter_lead {
    std::mutex guard;
    std::map<const table*, int> ids;
};

counter_lead& counter_leads()
{
    // Never destroyed: global tables write their counters until exit.
    static counter_lead* leads = new counter_lead;
    return *leads;
}

int counter_lead_of(const table* t)
{
    counter_lead& leads = counter_leads();
    std::lock_guard<std::mutex> lock(leads.guard);
    const auto found = leads.ids.find(t);
    return found == leads.ids.end() ? 0 : found->second;
}

}  // namespace

void write_counter_ahead(const table* t, int ids)
{
    counter_lead& leads = counter_leads();
    std::lock_guard<std::mutex> lock(leads.guard);
    if (ids > 0) leads.ids[t] = ids;
    else leads.ids.erase(t);
}

bool table::write_index()
{
    if (!files_wanted() || written_id == next_id) return true;
    const int lead = counter_lead_of(this);
    // A counter written ahead still covers every id below it.
    if (lead > 0 && written_id > next_id) return true;
    const int value = lead > 0 ? int(std::min<int64_t>(int64_t(next_id) + lead, int64_t(max_row_id) + 1)) : next_id;
    if (row_write_batch::active()) {
        hand_off_row_file(str(value, 0), name + "/index.txt", this, 0);
    } else if (!write_whole_file(str(value, 0), name + "/index.txt")) {
        failed_write_count++;
        return false;
    }
    written_id = value;
    return true;
}

void table::remove_stray_row_files()
{
    // Rows whose files the background reader has not reached yet are not in
    // memory; their files would bring them back after a clear.
    if (!files_wanted()) return;
    std::list<int> ids;
    list_rows(ids);
    for (int id : ids) {
        if (!exists(id)) remove_file(row_path(id), true);
    }
}
