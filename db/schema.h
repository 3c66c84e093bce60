// The global tables of the control half: one object per table, living as long
// as the process, and the operations that declare their columns and storage
// and read their rows. Code reaches a table through its global here.
#pragma once

#include "db/table.h"
#include "db/table_list.h"
#include "db/typed_table.h"
#include "runtime/sync/half_mutexes.h"

// Declares the tables read at start-up (the large ones only get their
// columns) and reads each right after its declaration. Runs from the
// configuration load, after the numbered settings; a restart runs it again.
void init_tables() REQUIRES(ctrl_run_mutex);
// Declares the call-record, recording, rate and outbound-list tables, which
// the background reader fills once the main loop runs.
void declare_large_tables();
// Declares the CSTA monitors, when the CSTA interface starts.
void declare_csta_monitors();

// One typed table per entry of db/table_list.h, named by its global, with
// its column enum <global>_col. "login" is the one table whose global
// differs from its name (agent_logins), since the C library exports a
// function login; the synced contacts of ActiveSync and CardDAV and the CSTA
// monitors live in memory only and have no name.
#define VANTREL_COLUMN_ENUMERATOR(field, name, mark, ...) field,
#define VANTREL_COLUMN_COUNT(field, name, mark, ...) +1
#define VANTREL_COLUMN_INDEXED_plain false
#define VANTREL_COLUMN_INDEXED_indexed true
#define VANTREL_COLUMN_INDEXED_enciphered false
#define VANTREL_COLUMN_INDEXED_lazy false
#define VANTREL_COLUMN_INDEXED_indexed_lazy true
#define VANTREL_COLUMN_INDEXED_secret false
#define VANTREL_COLUMN_INDEXED_indexed_secret true
#define VANTREL_COLUMN_ENCIPHERED_plain false
#define VANTREL_COLUMN_ENCIPHERED_indexed false
#define VANTREL_COLUMN_ENCIPHERED_enciphered true
#define VANTREL_COLUMN_ENCIPHERED_lazy false
#define VANTREL_COLUMN_ENCIPHERED_indexed_lazy false
#define VANTREL_COLUMN_ENCIPHERED_secret false
#define VANTREL_COLUMN_ENCIPHERED_indexed_secret false
#define VANTREL_COLUMN_LAZY_plain false
#define VANTREL_COLUMN_LAZY_indexed false
#define VANTREL_COLUMN_LAZY_enciphered false
#define VANTREL_COLUMN_LAZY_lazy true
#define VANTREL_COLUMN_LAZY_indexed_lazy true
#define VANTREL_COLUMN_LAZY_secret false
#define VANTREL_COLUMN_LAZY_indexed_secret false
#define VANTREL_COLUMN_SECRET_plain false
#define VANTREL_COLUMN_SECRET_indexed false
#define VANTREL_COLUMN_SECRET_enciphered false
#define VANTREL_COLUMN_SECRET_lazy false
#define VANTREL_COLUMN_SECRET_indexed_lazy false
#define VANTREL_COLUMN_SECRET_secret true
#define VANTREL_COLUMN_SECRET_indexed_secret true
#define VANTREL_COLUMN_DECLARATION(field, name, mark, ...) \
    {name, VANTREL_COLUMN_INDEXED_##mark, VANTREL_COLUMN_ENCIPHERED_##mark, VANTREL_COLUMN_LAZY_##mark, \
     VANTREL_COLUMN_SECRET_##mark},
#define VANTREL_TYPED_TABLE(global, name, persistence, form, reading, group, columns)          \
    enum class global##_col : int { columns(VANTREL_COLUMN_ENUMERATOR) };                     \
    template <>                                                                                \
    struct table_columns<global##_col> {                                                       \
        static constexpr const char* table_name = name;                                        \
        static constexpr int count = 0 columns(VANTREL_COLUMN_COUNT);                          \
        static constexpr table::column_declaration declared[] = {columns(VANTREL_COLUMN_DECLARATION)}; \
    };                                                                                         \
    extern typed_table<global##_col> global;
VANTREL_TABLES(VANTREL_TYPED_TABLE)
#undef VANTREL_TYPED_TABLE
