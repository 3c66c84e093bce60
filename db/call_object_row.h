// The rows of "cobjs" as typed fields: the one place that names the table's
// columns. A feature reads and writes a call object through call_object_at
// (one field at a time, in the order its steps need them) or
// call_object_record (the whole row loaded, changed, stored back); the
// look-ups name columns by cobj_column. Everything runs with ctrl_run_mutex
// held.
#pragma once
#include <set>

#include "core/string/str.h"
#include "db/call_row_codecs.h"
#include "runtime/sync/half_mutexes.h"

// field, codec, column: in the schema's order.
#define VANTREL_CALL_OBJECT_COLUMNS(X)                                                      \
    X(id, text, "id")                 /* the SIP Call-ID of the call */                     \
    X(leg, number, "leg")             /* the primary leg */                                 \
    X(from, text, "from")                                                                   \
    X(to, text, "to")                                                                       \
    X(t0, text, "t0")                                                                       \
    X(t1, text, "t1")                                                                       \
    X(ss, text, "ss")                                                                       \
    X(st, text, "st")                                                                       \
    X(dw, text, "dw")                                                                       \
    X(dr, text, "dr")                                                                       \
    X(dt, text, "dt")                                                                       \
    X(hs, text, "hs")                 /* the start of a hold */                             \
    X(dh, text, "dh")                                                                       \
    X(tr, text, "tr")                                                                       \
    X(state, text, "state")                                                                 \
    X(type, text, "type")             /* the feature that runs the call */                  \
    X(dialog_state, text, "is")       /* the state of the call's voice dialog */            \
    X(dialog_prompts, text, "if")     /* files of that state still to play */               \
    X(i1, text, "i1")                 /* i1 to i8: working values of the call's feature */  \
    X(i2, text, "i2")                                                                       \
    X(i3, text, "i3")                                                                       \
    X(i4, text, "i4")                                                                       \
    X(i5, text, "i5")                                                                       \
    X(i6, text, "i6")                                                                       \
    X(i7, text, "i7")                                                                       \
    X(i8, text, "i8")                                                                       \
    X(iu, text, "iu")                 /* the served account */                              \
    X(il, text, "il")                                                                       \
    X(ia, text, "ia")                                                                       \
    X(domain, number, "domain")                                                             \
    X(clip, flag, "clip")                                                                   \
    X(disa, flag, "disa")                                                                   \
    X(lang, text, "lang")                                                                   \
    X(diversion, text, "diversion")                                                         \
    X(loop, number, "loop")                                                                 \
    X(cmc, text, "cmc")                                                                     \
    X(priority, text, "priority")                                                           \
    X(tp, text, "tp")                                                                       \
    X(cdrid, text, "cdrid")                                                                 \
    X(dialplan, number, "dialplan")                                                         \
    X(tf, text, "tf")                 /* record keys of the calls a transfer joined into this */ \
    X(mf, text, "mf")                 /* the Max-Forwards the call came with; empty: none */ \
    X(rl, text, "rl")                 /* the link of the call's records, see cobj_record_link */

enum class cobj_column {
#define VANTREL_COBJ_ENUM(field, codec, column) field,
    VANTREL_CALL_OBJECT_COLUMNS(VANTREL_COBJ_ENUM)
#undef VANTREL_COBJ_ENUM
};

// Every column, in the schema's order.
inline constexpr cobj_column all_cobj_columns[] = {
#define VANTREL_COBJ_LIST(field, codec, column) cobj_column::field,
    VANTREL_CALL_OBJECT_COLUMNS(VANTREL_COBJ_LIST)
#undef VANTREL_COBJ_LIST
};

// The column's name as the table declares it.
str cobj_column_name(cobj_column column);

// A call object row's values.
struct call_object {
#define VANTREL_COBJ_FIELD(field, codec, column) call_row_codec::codec::type field{};
    VANTREL_CALL_OBJECT_COLUMNS(VANTREL_COBJ_FIELD)
#undef VANTREL_COBJ_FIELD
};

// One call object row, a field at a time. A getter of a row that does not exist
// gives the empty value; a setter behaves as table::set on "cobjs" (no row is
// created; write stores the row file; false when that write failed).
class call_object_at {
public:
    explicit call_object_at(int call_object) : row(call_object) {}

#define VANTREL_COBJ_ACCESS(field, codec, column)                                                        \
    call_row_codec::codec::type field() const REQUIRES(ctrl_run_mutex);                                 \
    bool set_##field(const call_row_codec::codec::type& value, bool write = false, bool notify = true) \
        const REQUIRES(ctrl_run_mutex);
    VANTREL_CALL_OBJECT_COLUMNS(VANTREL_COBJ_ACCESS)
#undef VANTREL_COBJ_ACCESS

private:
    int row;
};

// A whole call object row loaded into its fields. store() writes back only the
// fields that differ from what was loaded, the row file once at the end,
// and nothing when the row no longer exists. Fields are compared by value:
// a flag or number whose column was empty and that is set to false or 0 is
// not stored; where that text must appear, the one-field setters write it.
class call_object_record : public call_object {
public:
    explicit call_object_record(int call_object) REQUIRES(ctrl_run_mutex);

    int row() const { return object_row; }
    // False when a file write failed.
    bool store(bool write = true, bool notify = true) REQUIRES(ctrl_run_mutex);

private:
    int object_row;
    call_object loaded;
};

// A column's text, for code that walks several columns by name.
str cobj_text(int call_object, cobj_column column) REQUIRES(ctrl_run_mutex);
bool set_cobj_text(int call_object, cobj_column column, const str& value, bool write, bool notify = true)
    REQUIRES(ctrl_run_mutex);

// Look-ups by the values of columns, as table::select, find and count.
std::set<int> cobjs_select(cobj_column column, const str& value) REQUIRES(ctrl_run_mutex);
std::set<int> cobjs_select(cobj_column column1, const str& value1, cobj_column column2, const str& value2)
    REQUIRES(ctrl_run_mutex);
int cobjs_find(cobj_column column, const str& value) REQUIRES(ctrl_run_mutex);
int cobjs_find(cobj_column column1, const str& value1, cobj_column column2, const str& value2)
    REQUIRES(ctrl_run_mutex);
int cobjs_count(cobj_column column, const str& value) REQUIRES(ctrl_run_mutex);
