// The rows of "colines" (a trunk's CO lines and who holds them) as typed
// fields: the one place that names the table's columns. A feature reads and
// writes a line through co_line_at (one field at a time) or co_line_record
// (the whole row loaded, changed, stored back); the look-ups name columns by
// co_line_column. Everything runs with ctrl_run_mutex held.
#pragma once
#include <set>

#include "core/string/str.h"
#include "db/call_row_codecs.h"
#include "runtime/sync/half_mutexes.h"

// field, codec, column: in the schema's order.
#define VANTREL_CO_LINE_COLUMNS(X)                                                    \
    X(trunk, text, "trunk")           /* the trunk the line belongs to */             \
    X(type, text, "type")             /* the direction the line is kept for */        \
    X(leg, text, "leg")               /* the leg holding the line */                  \
    X(user, text, "user")             /* the account holding the line */              \
    X(ts, text, "ts")                 /* when it was taken */                         \
    X(on, text, "on")                 /* outbound: the parameter name */              \
    X(ov, text, "ov")                 /* its value */                                 \
    X(oh, text, "oh")                 /* the header it goes in ("to": the To URI) */  \
    X(in, text, "in")                 /* inbound: the parameter name */               \
    X(iv, text, "iv")                 /* its value */                                 \
    X(ih, text, "ih")                 /* the header it is looked for in */

enum class co_line_column {
#define VANTREL_CO_LINE_ENUM(field, codec, column) field,
    VANTREL_CO_LINE_COLUMNS(VANTREL_CO_LINE_ENUM)
#undef VANTREL_CO_LINE_ENUM
};

// Every column, in the schema's order.
inline constexpr co_line_column all_co_line_columns[] = {
#define VANTREL_CO_LINE_LIST(field, codec, column) co_line_column::field,
    VANTREL_CO_LINE_COLUMNS(VANTREL_CO_LINE_LIST)
#undef VANTREL_CO_LINE_LIST
};

// The column's name as the table declares it.
str co_line_column_name(co_line_column column);

// A CO line row's values.
struct co_line {
#define VANTREL_CO_LINE_FIELD(field, codec, column) call_row_codec::codec::type field{};
    VANTREL_CO_LINE_COLUMNS(VANTREL_CO_LINE_FIELD)
#undef VANTREL_CO_LINE_FIELD
};

// One CO line row, a field at a time. A getter of a row that does not exist
// gives the empty value; a setter behaves as table::set on "colines" (no row is
// created; write stores the row file; false when that write failed).
class co_line_at {
public:
    explicit co_line_at(int line) : row(line) {}

#define VANTREL_CO_LINE_ACCESS(field, codec, column)                                                        \
    call_row_codec::codec::type field() const REQUIRES(ctrl_run_mutex);                                 \
    bool set_##field(const call_row_codec::codec::type& value, bool write = false, bool notify = true) \
        const REQUIRES(ctrl_run_mutex);
    VANTREL_CO_LINE_COLUMNS(VANTREL_CO_LINE_ACCESS)
#undef VANTREL_CO_LINE_ACCESS

private:
    int row;
};

// A whole CO line row loaded into its fields. store() writes back only the
// fields that differ from what was loaded, the row file once at the end,
// and nothing when the row no longer exists. Fields are compared by value:
// a flag or number whose column was empty and that is set to false or 0 is
// not stored; where that text must appear, the one-field setters write it.
class co_line_record : public co_line {
public:
    explicit co_line_record(int line) REQUIRES(ctrl_run_mutex);

    int row() const { return line_row; }
    // False when a file write failed.
    bool store(bool write = true, bool notify = true) REQUIRES(ctrl_run_mutex);

private:
    int line_row;
    co_line loaded;
};

// Look-ups by the values of columns, as table::select, find and count.
std::set<int> colines_select(co_line_column column, const str& value) REQUIRES(ctrl_run_mutex);
std::set<int> colines_select(co_line_column column1, const str& value1, co_line_column column2, const str& value2)
    REQUIRES(ctrl_run_mutex);
int colines_find(co_line_column column, const str& value) REQUIRES(ctrl_run_mutex);
int colines_find(co_line_column column1, const str& value1, co_line_column column2, const str& value2)
    REQUIRES(ctrl_run_mutex);
int colines_first_where(co_line_column column, const str& value) REQUIRES(ctrl_run_mutex);
