// table: the store of all configuration and live state of the control half.
// A table is a set of rows with positive ids, each holding one str per
// declared column, kept in pages of 1024 ids with value indexes per column;
// a persistent table keeps one file per row in the folder named after it.
// Every operation runs with ctrl_run_mutex held by the caller.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "core/string/str.h"
#include "db/id_set.h"
#include "runtime/sync/half_mutexes.h"

class table {
public:
    // Called with the table's name and a row id after a row write that asks
    // for notification (also when the row is gone).
    using change_callback = void (*)(const str& table_name, int id);

    static constexpr int page_slots = 1024;
    // Ids above this are refused, so that id + 1 always fits an int.
    static constexpr int max_row_id = 0x7FFFFFFE;

    // One row: its values by column number, as far as the highest column
    // ever given a value; a value never written (also past the end) is empty.
    // Rows of wide tables mostly fill a few columns, so a row does not hold
    // a slot for every declared column: the first start reads whole tables
    // of them, and untouched memory costs a page fault to hand out.
    struct row {
        row() = default;
        row(const row& other);
        row& operator=(const row& other);
        ~row();
        // Grows the values to n entries; the new ones are empty.
        void resize(int n);
        // Drops the entries from n on (all empty), when there are more.
        void shrink(int n);
        // The value of a column to be written, growing the values to hold it:
        // to at least twice what they held (never past limit, the table's
        // column count), so that filling a row column by column stays linear.
        str& slot(int column, int limit);
        // The value of a column, empty past the end.
        const str& value(int column) const;

        // The row holds changes that its file does not.
        bool changed = false;
        // Some of those changes are of columns that are not lazy: the file
        // is written when the row is, not later (see add_lazy_column).
        bool urgent = false;
        // The row may have a file: it was read from one, handed to the
        // writer, or made under an id whose file this process cannot rule
        // out. A row that never had one goes without a removal of its file.
        bool stored = true;
        int count = 0;
        str* values = nullptr;
    };

    // The slots of 1024 consecutive ids. For every slot s from first_used to
    // last_used, occupied or free, next_link[s] is the smallest occupied slot
    // above s (past last_used for last_used itself) and prev_link[s] the
    // largest occupied slot below s; a freed slot keeps its own two links, so
    // a walk standing on a row just removed can still step on.
    struct rowpage {
        rowpage();
        rowpage(const rowpage& other);
        rowpage& operator=(const rowpage& other);
        ~rowpage();
        // Marks the id's slot occupied (it must be free) and relinks.
        void occupy(int id);
        // Marks the id's slot free (it must be occupied) and relinks.
        void release(int id);
        // An empty page; slots and links are left alone.
        void reset();

        row* rows[page_slots];
        int16_t used_count = 0;
        int base_id = 0;
        int16_t first_used = page_slots;
        int16_t last_used = 0;
        int16_t next_link[page_slots];
        int16_t prev_link[page_slots];
    };

    // The value index of one column: every row is filed exactly once, under
    // its current value (the empty value included).
    struct dbindex {
        // An id already there stays once. Returns the value's key, which
        // an earlier row of an equal value may have made.
        const str& add(int id, const str& value);
        // Erases the value when its set becomes empty.
        void remove(int id, const str& value);

        std::map<str, id_set> by_value;
    };

    // A column as a table made with its columns declares it.
    struct column_declaration {
        const char* name;
        bool indexed;
        bool encrypted;
        bool lazy;
        bool secret;
    };

    explicit table(bool write_to_fs);
    // Declares the columns at once, in their order: column i is number i, the
    // number the typed tables (db/typed_table.h) reach it by.
    table(bool write_to_fs, const column_declaration* declared, int count);
    ~table();
    table(const table&) = delete;
    table& operator=(const table&) = delete;

    // Switches; they take effect at the next operation that consults them.
    void write_to_fs(bool on) { persistent = on; }
    // Whether changes reach the table's files (persistent, named, not a
    // standby): what else records its progress beside the rows follows.
    bool writes_files() const { return files_wanted(); }
    void dont_create() { create_missing = false; }
    // Whether setting a column of a row that is not there makes the row.
    bool creates_missing_rows() const { return create_missing; }
    void use_binary() { binary_form = true; }
    void set_callback(change_callback function) { callback = function; }

    str get_name() const { return name; }
    // The next row id, as kept in the id counter file.
    int get_index() const { return next_id; }

    // Declares a column, or changes an existing column's two properties.
    // Names of 32768 bytes or more cannot be stored and are refused.
    void add_column(const str& column, bool indexed, bool encrypted);
    // Declares a column lazy: a value the calls keep moving (a count of
    // calls, the time of the last one, the number to call back), rewritten
    // several times in every call. A row whose changes since its file was
    // written are all of lazy columns is not written at write_row but within
    // lazy_write_delay_ms, once, with whatever else changed in it meanwhile;
    // a change of any other column writes it at once, lazy values included.
    // A crash may lose that second of lazy values, never anything else.
    // Nothing waits for a lazy write: no answer depends on it. Unknown
    // columns are ignored.
    void add_lazy_column(const str& column);
    // Every write of a row waits for the timed round of lazy rows, whatever
    // column moved: rows nobody waits for (call records), so that the
    // records of the calls that end within the round share its syncs. A
    // crash may lose that round; a stop writes it.
    void write_rows_lazily() { rows_lazy = true; }
    bool writes_rows_lazily() const { return rows_lazy; }
    bool lazy_column(int column) const { return lazy.count(column) != 0; }
    // Declares a column secret though it stays in the clear in the files (a
    // PIN the calls look up by value); unknown columns are ignored.
    void add_secret_column(const str& column);
    // Hands every row that waits with lazy changes only to the writer; a
    // timer of the control half calls it, and so may anybody who needs the
    // files complete (write_changed_rows writes them anyway).
    static void hand_off_lazy_rows() REQUIRES(ctrl_run_mutex);
    static constexpr int lazy_write_delay_ms = 1000;
    // A row whose file could not be written (a full disk, a folder the
    // server may not write) stays marked changed and is written again by a
    // timer this long after the failure, until it lands: a call record or a
    // binding of nobody's page is kept for the disk to come back, and a
    // failing disk is not hammered more than once a period.
    static constexpr int failed_write_retry_ms = 10000;
    // Hands every row whose write failed to the writer again and waits for
    // the result; the rows that fail once more wait for the next period (a
    // test's look). The number of rows still failing.
    static int retry_failed_rows() REQUIRES(ctrl_run_mutex);
    // The same without waiting: the retry timer's, so that the control half
    // never waits for a failing disk; a failure comes back through
    // recover_failed_writes.
    static void hand_off_failed_rows() REQUIRES(ctrl_run_mutex);
    // Counts the row, removal and counter writes of this process that failed
    // on the calling path (not those of the batches): a request's door reads
    // it before and after the request's action, so that an answer never says
    // done for a change whose file is not on disk.
    static uint64_t failed_writes() REQUIRES(ctrl_run_mutex) { return failed_write_count; }
    // -1 when the table does not declare the column.
    int find_column(const str& column) const;
    bool has_column(const str& column) const { return find_column(column) >= 0; }

    // Row access. Results of set, remove and clear_row: false when a file
    // write that the call asked for failed (the row stays marked changed, so
    // the next write tries again) and, for set, when the table does not
    // declare the column (logged, nothing stored).
    bool exists(int id) const REQUIRES(ctrl_run_mutex);
    str get(int id, const str& column) const REQUIRES(ctrl_run_mutex);
    bool set(int id, const str& column, const str& value, bool write, bool notify = true) REQUIRES(ctrl_run_mutex);
    // A new row with every value empty; 0 only when the ids are used up.
    // The id counter file is written with the first row file written after
    // the counter moved (or by write_changed_rows), not by add itself.
    int add(bool write) REQUIRES(ctrl_run_mutex);
    bool remove(int id) REQUIRES(ctrl_run_mutex);
    void remove_where(const str& column1, const str& value1) REQUIRES(ctrl_run_mutex);
    void remove_where(const str& column1, const str& value1, const str& column2, const str& value2)
        REQUIRES(ctrl_run_mutex);
    void remove_where(const str& column1, const str& value1, const str& column2, const str& value2,
                      const str& column3, const str& value3) REQUIRES(ctrl_run_mutex);
    void remove_where(const str& column1, const str& value1, const str& column2, const str& value2,
                      const str& column3, const str& value3, const str& column4, const str& value4)
        REQUIRES(ctrl_run_mutex);
    // Removes every row and its file; ids start at 1 again.
    void clear() REQUIRES(ctrl_run_mutex);
    bool clear_row(int id) REQUIRES(ctrl_run_mutex);
    // Marks an existing row changed, so that the next write_row writes it.
    void touch(int id) REQUIRES(ctrl_run_mutex);
    // Every column name with the row's value; empty for a missing row.
    void get_values(int id, std::map<str, str>& values) const REQUIRES(ctrl_run_mutex);
    // The same for a row file (either form), as reading it would fill the
    // row: enciphered values opened, columns the table lacks left out.
    void row_file_values(const str& content, std::map<str, str>& values) const REQUIRES(ctrl_run_mutex);
    // Stores the values of declared columns (others are skipped, each with
    // the log line of set); writes nothing.
    void set_values(int id, const std::map<str, str>& values, bool mark_changed) REQUIRES(ctrl_run_mutex);
    // The row of the id, or a shared empty row; test exists first.
    const row& get_row(int id) const REQUIRES(ctrl_run_mutex);

    // Files (one per row, in the folder named after the table).
    // open, then (unless the table is not persistent or the installation is
    // a standby) every row file.
    void read(const str& table_name) REQUIRES(ctrl_run_mutex);
    // Empties the table, names it and reads the id counter file.
    void open(const str& table_name) REQUIRES(ctrl_run_mutex);
    void read_index() REQUIRES(ctrl_run_mutex);
    // Appends the ids of the row files found in the table's folder.
    void list_rows(std::list<int>& ids) const REQUIRES(ctrl_run_mutex);
    // The same for the table just opened: the temporary files an earlier
    // process left beside the rows (a write a kill cut short, the old
    // content of a replaced row) go to the writer to be removed.
    void list_rows_at_open(std::list<int>& ids) REQUIRES(ctrl_run_mutex);
    // Reads one row file. A row that already exists in memory was created or
    // changed after start and is newer than its file: it is left as it is.
    void read_row(int id) REQUIRES(ctrl_run_mutex);
    // Writes the row's file when the row is marked changed, deletes it when
    // the row is gone, then notifies. False when the file could not be
    // written or deleted.
    [[nodiscard]] bool write_row(int id, bool notify) REQUIRES(ctrl_run_mutex);
    // Writes the id counter file when the counter moved; false on failure
    // (the next call tries again).
    [[nodiscard]] bool write_index() REQUIRES(ctrl_run_mutex);
    // Writes every row marked changed and the id counter, without
    // notifications: what the files lack before the process ends. False when
    // a file could not be written.
    [[nodiscard]] bool write_changed_rows() REQUIRES(ctrl_run_mutex);
    // Takes the failures of row and counter writes handed to the batches:
    // each is logged, its row (or counter) is marked for the next write.
    // The number of failures.
    static int recover_failed_writes() REQUIRES(ctrl_run_mutex);

    // Encrypted columns: plain in memory, enciphered in the row files.
    bool is_encrypted(const str& column) const;
    // Secrets: the encrypted columns and those declared secret. An archive
    // that must hold no secret leaves them all out.
    bool is_secret(const str& column) const;
    // Where a table declares the column left_out_secrets_column, an archive
    // without secrets names in it the secret columns of the row that held a
    // value it left out, so that the row restored from it is known to wait
    // for them (a room that asked for a PIN, an account with a password):
    // the text of the stored row survives restarts. Setting such a column
    // to a value again takes its name off the list, whoever sets it.
    static constexpr const char* left_out_secrets_column = "secrets_out";
    // Whether the row's value of the column was left out by an archive and
    // not set since.
    bool secret_left_out(int id, const str& column) const REQUIRES(ctrl_run_mutex);
    // IV (16 random bytes) followed by the AES-128-CFB ciphertext, with the
    // installation's column key; also for a secret the installation keeps
    // in a file of its own.
    static str encrypt(const str& value) REQUIRES(ctrl_run_mutex);
    static str decrypt(const str& stored) REQUIRES(ctrl_run_mutex);
    // The column key of the installation. Derived on first use (creating the
    // random value of setting random when it is empty) and kept.
    static str get_key() REQUIRES(ctrl_run_mutex) REQUIRES(ctrl_run_mutex);
    // Drops the kept key: for a change of the settings it is made from.
    static void forget_key();

    // Lookups. Pairs alternate column and value; a row matches when each
    // named column holds exactly the value. A column the table does not
    // declare makes the result empty. The narrowest value index among the
    // named columns supplies the candidates.
    int find(const str& column1, const str& value1) const REQUIRES(ctrl_run_mutex);
    int find(const str& column1, const str& value1, const str& column2, const str& value2) const
        REQUIRES(ctrl_run_mutex);
    int find(const str& column1, const str& value1, const str& column2, const str& value2,
             const str& column3, const str& value3) const REQUIRES(ctrl_run_mutex);
    int find(const str& column1, const str& value1, const str& column2, const str& value2,
             const str& column3, const str& value3, const str& column4, const str& value4) const
        REQUIRES(ctrl_run_mutex);
    std::set<int> select() const REQUIRES(ctrl_run_mutex);
    std::set<int> select(const str& column1, const str& value1) const REQUIRES(ctrl_run_mutex);
    std::set<int> select(const str& column1, const str& value1, const str& column2, const str& value2) const
        REQUIRES(ctrl_run_mutex);
    std::set<int> select(const str& column1, const str& value1, const str& column2, const str& value2,
                         const str& column3, const str& value3) const REQUIRES(ctrl_run_mutex);
    std::set<int> select_not(const str& column, const str& value) const REQUIRES(ctrl_run_mutex);
    // Some row holds value1 in column1 and a column2 value beginning with prefix.
    bool exists_prefix(const str& column1, const str& value1, const str& column2, const str& prefix) const
        REQUIRES(ctrl_run_mutex);
    int count(const str& column1, const str& value1) const REQUIRES(ctrl_run_mutex);
    int count(const str& column1, const str& value1, const str& column2, const str& value2) const
        REQUIRES(ctrl_run_mutex);
    int size() const REQUIRES(ctrl_run_mutex);
    int get_size() const REQUIRES(ctrl_run_mutex) { return size(); }
    // "idx=%d size=%d col=%d", then " %d" distinct values per value index.
    str get_statistics() const REQUIRES(ctrl_run_mutex);

    // Walks: the caller holds the current id; 0 ends the walk.
    int first() const REQUIRES(ctrl_run_mutex);
    int next(int id) const REQUIRES(ctrl_run_mutex);
    int last() const REQUIRES(ctrl_run_mutex);
    int previous(int id) const REQUIRES(ctrl_run_mutex);
    int first_where(const str& column1, const str& value1) const REQUIRES(ctrl_run_mutex);
    int first_where(const str& column1, const str& value1, const str& column2, const str& value2) const
        REQUIRES(ctrl_run_mutex);
    int first_where(const str& column1, const str& value1, const str& column2, const str& value2,
                    const str& column3, const str& value3) const REQUIRES(ctrl_run_mutex);
    int last_where(const str& column1, const str& value1) const REQUIRES(ctrl_run_mutex);
    int last_where(const str& column1, const str& value1, const str& column2, const str& value2) const
        REQUIRES(ctrl_run_mutex);
    int last_where(const str& column1, const str& value1, const str& column2, const str& value2,
                   const str& column3, const str& value3) const REQUIRES(ctrl_run_mutex);
    // The next (previous) row holding, in the named columns, the values that
    // row id holds now; 0 when id is not a row.
    int next_where(int id, const str& column1) const REQUIRES(ctrl_run_mutex);
    int next_where(int id, const str& column1, const str& column2) const REQUIRES(ctrl_run_mutex);
    int next_where(int id, const str& column1, const str& column2, const str& column3) const REQUIRES(ctrl_run_mutex);
    int previous_where(int id, const str& column1) const REQUIRES(ctrl_run_mutex);
    int previous_where(int id, const str& column1, const str& column2) const REQUIRES(ctrl_run_mutex);
    int previous_where(int id, const str& column1, const str& column2, const str& column3) const
        REQUIRES(ctrl_run_mutex);
    // The declared column names in byte order.
    std::list<str> get_columns() const REQUIRES(ctrl_run_mutex);
    // Counts every change of the rows held in memory (a value set, a row
    // made, removed or cleared), so that a reader keeping values derived
    // from the rows can tell that they are still current.
    uint64_t revision() const REQUIRES(ctrl_run_mutex) { return revision_count; }
    // Grows with every change of the column's values (a value set to
    // another) and of the rows (a row made or removed, the table emptied or
    // opened): what was derived from the column is still good while the
    // count stays. An undeclared column counts the rows' changes alone.
    uint64_t changes(const str& column) const REQUIRES(ctrl_run_mutex);

protected:
    // The operations above by column number, for tables whose columns were
    // declared in a fixed order when they were made. A number the table does
    // not declare reads as empty and is not written, as an unknown name.
    str get_at(int id, int column) const REQUIRES(ctrl_run_mutex);
    bool set_at(int id, int column, const str& value, bool write, bool notify) REQUIRES(ctrl_run_mutex);
    int find_at(const int* columns, const str* const* values, int n, bool descending) const
        REQUIRES(ctrl_run_mutex);
    std::set<int> select_at(const int* columns, const str* const* values, int n) const REQUIRES(ctrl_run_mutex);
    int count_at(const int* columns, const str* const* values, int n) const REQUIRES(ctrl_run_mutex);
    void remove_at(const int* columns, const str* const* values, int n) REQUIRES(ctrl_run_mutex);
    int step_at(int id, const int* columns, int n, bool descending) const REQUIRES(ctrl_run_mutex);
    std::set<int> select_not_at(int column, const str& value) const REQUIRES(ctrl_run_mutex);
    bool exists_prefix_at(int column1, const str& value1, int column2, const str& prefix) const
        REQUIRES(ctrl_run_mutex);
    uint64_t changes_at(int column) const REQUIRES(ctrl_run_mutex);
    // Each value an indexed column holds, with how many rows hold it; empty
    // for a column without an index. One entry per value, not per row.
    std::vector<std::pair<str, int>> value_counts_at(int column) const REQUIRES(ctrl_run_mutex);
    bool declares(int column) const { return column >= 0 && column < int(columns.size()); }

private:
    friend class row_write_batch;

    struct condition {
        int column;
        const str* value;
    };

    // The row of an id, or null.
    row* row_of(int id) const;
    row& make_row(int id);
    void build_index(int column);
    // Files the id in every value index under the row's values.
    void file_in_indexes(int id, const row& r);
    bool encrypted_column(int column) const { return encrypted.count(column) != 0; }
    // Files may be written or deleted: persistent, named, not a standby.
    bool files_wanted() const;
    str row_path(int id) const;
    // list_rows, and when stale is given, the temporary files of other
    // processes found beside the rows.
    void scan_folder(std::list<int>& ids, std::list<str>* stale) const;
    // Reads and files the row files of the ids (read_row for each).
    void read_rows(const std::list<int>& ids) REQUIRES(ctrl_run_mutex);
    // Files one row read from its file; an empty content or an existing row
    // leaves the table as it is.
    void file_row(int id, const str& content) REQUIRES(ctrl_run_mutex);
    // Hands the row's file (and the id counter) to the batch writer when the
    // row is still marked changed.
    void hand_off_row(int id) REQUIRES(ctrl_run_mutex);
    // Hands the rows (taken out of a waiting set) to the writer in one
    // batch; a row written since (or gone) is left alone by hand_off_row, a
    // table going away has taken its rows out of the set.
    static void hand_off_rows(const std::set<std::pair<table*, int>>& rows) REQUIRES(ctrl_run_mutex);
    // Puts the row among those the timer of lazy writes hands over.
    void defer_lazy_row(int id) REQUIRES(ctrl_run_mutex);
    // Puts the row among those the retry timer writes again.
    void retry_row_later(int id) REQUIRES(ctrl_run_mutex);
    str build_row_file(const row& r) REQUIRES(ctrl_run_mutex) REQUIRES(ctrl_run_mutex);
    // The file for a write of the row. The row then holds no value slots
    // past its last value, and a row of the binary form holds its plain
    // values inside that file's bytes, as a row read from its file does: a
    // record written during a call costs what it costs after a restart,
    // where each value in a block of its own (rounded up to its size class)
    // and slots grown by doubling cost about twice as much, for as long as
    // the record is kept.
    str written_row_file(row& r) REQUIRES(ctrl_run_mutex);
    void parse_row_file(const str& content, row& r) const REQUIRES(ctrl_run_mutex);
    void remove_stray_row_files() REQUIRES(ctrl_run_mutex);

    // Column names to numbers; false when any is not declared.
    bool resolve(const str* const* names, int n, int* numbers) const;
    bool matches(const row& r, const condition* conditions, int n) const;
    // The lowest (highest) id matching every condition; 0 when none.
    // The smallest value-index entry among the conditions' indexed columns
    // (an empty set when one of them holds no row for its value); indexed is
    // false when no column of the conditions is indexed.
    const id_set* narrowest_candidates(const condition* conditions, int n, bool& indexed) const;
    int first_match(const condition* conditions, int n, bool descending) const;
    void all_matches(const condition* conditions, int n, std::set<int>& ids) const;
    int count_matches(const condition* conditions, int n) const;
    int find_pairs(const str* const* names, const str* const* values, int n, bool descending) const
        REQUIRES(ctrl_run_mutex);
    std::set<int> select_pairs(const str* const* names, const str* const* values, int n) const
        REQUIRES(ctrl_run_mutex);
    int step_where(int id, const str* const* names, int n, bool descending) const REQUIRES(ctrl_run_mutex);
    void remove_pairs(const str* const* names, const str* const* values, int n) REQUIRES(ctrl_run_mutex);

    // Visits the rows with ids above (below) a bound in ascending
    // (descending) order until visit(id, row) answers true; that id, or 0.
    template <typename visitor>
    int scan_up(int after, visitor&& visit) const;
    template <typename visitor>
    int scan_down(int before, visitor&& visit) const;

    // Guarded by ctrl_run_mutex, as every table.
    static inline uint64_t failed_write_count = 0;

    str name;
    int next_id = 1;
    int written_id = 0;
    std::map<str, int> columns;
    std::set<int> encrypted;
    std::set<int> lazy;
    std::set<int> secret;
    // Takes the column's name off the row's left_out_secrets_column.
    void take_off_left_out(int id, int column) REQUIRES(ctrl_run_mutex);
    // The number of left_out_secrets_column; -1 where the table has none.
    int left_out_column = -1;
    std::map<int, rowpage> pages;
    bool persistent = false;
    bool create_missing = true;
    bool binary_form = false;
    bool rows_lazy = false;
    // Set while write_changed_rows writes every changed row at once.
    bool writing_all = false;
    change_callback callback = nullptr;
    std::map<int, dbindex> indexes;
    uint64_t revision_count = 0;
    // The counts of changes: per column by number, and of the rows.
    void count_column_change(int column);
    std::vector<uint64_t> column_changes;
    uint64_t row_changes = 0;
};

// Row writes made on this thread while a batch lives go to the batch writer
// (core/string/batched_writes.h) instead of being synced one by one, and
// write_row answers true, which then says only that nothing has failed yet.
// A row written several times is handed over once: the rows stay marked
// changed until the batch ends, finishes or hand_off_deferred() runs, when
// each row's file (and the id counter) is queued and the mark cleared.
// Readers of the table see the row at once; read_whole_file sees the file
// once it is handed over. finish() waits until every write handed over is
// durable and is the answer: false when one failed (logged, its row marked
// changed again). A batch ended without finish leaves its writes to land on
// their own; whatever would tell somebody they are done must first call
// hand_off_deferred(), then wait for durable_ticket() to pass
// latest_firm_ticket() of the moment (the message link holds the control half's
// commands back that way).
class row_write_batch {
public:
    row_write_batch();
    ~row_write_batch();
    row_write_batch(const row_write_batch&) = delete;
    row_write_batch& operator=(const row_write_batch&) = delete;

    [[nodiscard]] bool finish() REQUIRES(ctrl_run_mutex);
    // A batch is open on this thread.
    static bool active();
    // Hands over the rows this thread's batch has written so far; nothing
    // on a thread without a batch.
    static void hand_off_deferred();
};
