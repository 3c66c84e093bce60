// Table rows of the system administrator's pages: the music-on-hold sources,
// one column of a table, the string allocator's buffer counters and the
// installation's numbers in "+" form. The page supplies the table around
// the rows. Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "db/column_rules.h"
#include "runtime/sync/half_mutexes.h"

// Whether a page's template may name the table: every table the web pages
// show, never the stored web files, recordings or the tables that hold
// credentials and keys.
bool is_page_table_name(const str& name);

// One row per "mohs" row, ordered by name: its check box "moh_<id>", a link
// "<page>?editmoh=<id>" showing the name, the type, the file and the domain
// (the dictionary's "all" for a source of every domain). every_domain lists
// the rows of all domains (the system pages); otherwise only the domain's
// own sources and the shared ones it may use, so that no tenant learns
// another's music or edits it.
str moh_rows_html(const str& page, int domain, bool every_domain) REQUIRES(ctrl_run_mutex);

// The values of one column for the rows numbered start to start + count - 1
// (from 1, in id order), each "<tr><td></td><td class=\"cText\">value</td></tr>"
// with the value XML-escaped; an encrypted column shows "***". An unknown
// table or column, or a start past the last row, gives nothing and a log
// line. Rows out of the reader's reach (db/row_domains.h) are not there:
// neither shown nor counted.
str table_dump_html(const str& table_name, const str& column, int start, int count, writer_role reader)
    REQUIRES(ctrl_run_mutex);

// The most rows counter_rows_html writes: the allocator has 21 size classes,
// so a larger range only repeats the last one, and a template's range must
// not make a page without end.
constexpr int max_counter_rows = 64;
// One row per size class numbered from to to (class number - 1, clamped by
// the allocator): the number, the block size the allocator reports and the
// blocks carved for it; then the row numbered to + 1 for the buffers
// outside the classes.
str counter_rows_html(int from, int to);

// The numbered rows of every alias in "+" form, ordered by domain name and
// alias: the alias, its domain and its owner as "display(name)". Only the
// aliases of the domain when it is not 0.
str alias_number_rows_html(int domain = 0) REQUIRES(ctrl_run_mutex);
