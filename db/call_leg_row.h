// The rows of "legs" as typed fields: the one place that names the table's
// columns. A feature reads and writes a leg through call_leg_at (one field at
// a time, in the order its steps need them) or call_leg_record (the whole
// row loaded, changed, stored back); the lookups name columns by
// leg_column. Everything runs with ctrl_run_mutex held.
#pragma once
#include <set>

#include "core/string/str.h"
#include "db/call_row_codecs.h"
#include "runtime/sync/half_mutexes.h"

// field, codec, column: in the schema's order.
#define VANTREL_CALL_LEG_COLUMNS(X)                                                                         \
    X(ref, number, "ref")             /* the call object */                                             \
    X(id, text, "id")                 /* the engine's key of the leg */                                 \
    X(cid, text, "cid")               /* the SIP Call-ID */                                             \
    X(ext, text, "ext")               /* the account of an extension's leg */                           \
    X(trunk, text, "trunk")           /* the trunk of a trunk leg ("lo": loopback) */                   \
    X(reg, text, "reg")               /* the registration the leg was sent to */                        \
    X(inbound, flag, "inbound")                                                                         \
    X(from, text, "from")                                                                               \
    X(to, text, "to")                                                                                   \
    X(state, text, "state")                                                                             \
    X(start, text, "start")                                                                             \
    X(connect, text, "connect")                                                                         \
    X(stamp, text, "stamp")                                                                             \
    X(last, text, "last")                                                                               \
    X(party, text, "party")                                                                             \
    X(cu, text, "cu")                 /* the charged account */                                         \
    X(cr, text, "cr")                 /* the number charged for */                                      \
    X(cp, text, "cp")                 /* the price */                                                   \
    X(cd, text, "cd")                 /* the charge period */                                           \
    X(cc, text, "cc")                 /* the cost so far */                                             \
    X(cl, text, "cl")                 /* the charged account's name */                                  \
    X(cn, text, "cn")                 /* the upfront charge */                                          \
    X(rate, text, "rate")                                                                               \
    X(sec, flag, "sec")               /* the leg is secure */                                           \
    X(codec, text, "codec")                                                                             \
    X(tap, text, "tap")                                                                                 \
    X(listener, text, "listener")                                                                       \
    X(source, text, "source")                                                                           \
    X(rec, text, "rec")                                                                                 \
    X(recu, text, "recu")                                                                               \
    X(rm, text, "rm")                                                                                   \
    X(pic, text, "pic")                                                                                 \
    X(prio, number, "prio")                                                                             \
    X(stat, text, "stat")                                                                               \
    X(number, text, "number")                                                                           \
    X(reason, text, "reason")                                                                           \
    X(redirect, text, "redirect")                                                                       \
    X(cell_leg, text, "cell_leg")                                                                       \
    X(fwd, text, "fwd")               /* a forward's leg: the outside number it rings, global form */   \
    X(fwc, text, "fwc")               /* the caller it presented to that number, global form */         \
    X(fwo, text, "fwo")               /* the caller the forwarded call first came from */

enum class leg_column {
#define VANTREL_LEG_ENUM(field, codec, column) field,
    VANTREL_CALL_LEG_COLUMNS(VANTREL_LEG_ENUM)
#undef VANTREL_LEG_ENUM
};

// Every column, in the schema's order.
inline constexpr leg_column all_leg_columns[] = {
#define VANTREL_LEG_LIST(field, codec, column) leg_column::field,
    VANTREL_CALL_LEG_COLUMNS(VANTREL_LEG_LIST)
#undef VANTREL_LEG_LIST
};

// The column's name as the table declares it.
str leg_column_name(leg_column column);

// A leg row's values.
struct call_leg {
#define VANTREL_LEG_FIELD(field, codec, column) call_row_codec::codec::type field{};
    VANTREL_CALL_LEG_COLUMNS(VANTREL_LEG_FIELD)
#undef VANTREL_LEG_FIELD
};

// One leg row, a field at a time. A getter of a row that does not exist
// gives the empty value; a setter behaves as table::set on "legs" (no row is
// created; write stores the row file; false when that write failed).
class call_leg_at {
public:
    explicit call_leg_at(int leg) : row(leg) {}

#define VANTREL_LEG_ACCESS(field, codec, column)                                                        \
    call_row_codec::codec::type field() const REQUIRES(ctrl_run_mutex);                                 \
    bool set_##field(const call_row_codec::codec::type& value, bool write = false, bool notify = true) \
        const REQUIRES(ctrl_run_mutex);
    VANTREL_CALL_LEG_COLUMNS(VANTREL_LEG_ACCESS)
#undef VANTREL_LEG_ACCESS

private:
    int row;
};

// A whole leg row loaded into its fields. store() writes back only the
// fields that differ from what was loaded, the row file once at the end,
// and nothing when the row no longer exists. Fields are compared by value:
// a flag or number whose column was empty and that is set to false or 0 is
// not stored; where that text must appear, the one-field setters write it.
class call_leg_record : public call_leg {
public:
    explicit call_leg_record(int leg) REQUIRES(ctrl_run_mutex);

    int row() const { return leg_row; }
    // False when a file write failed.
    bool store(bool write = true, bool notify = true) REQUIRES(ctrl_run_mutex);

private:
    int leg_row;
    call_leg loaded;
};

// The identity of the party on the far side of a leg, as the other party is
// shown it: the From of a leg that called us, the To of a leg we called.
str leg_party(int leg) REQUIRES(ctrl_run_mutex);

// A column's text, for code that walks several columns by name.
str leg_text(int leg, leg_column column) REQUIRES(ctrl_run_mutex);

// Look-ups by the values of columns, as table::select, find and count.
std::set<int> legs_select(leg_column column, const str& value) REQUIRES(ctrl_run_mutex);
std::set<int> legs_select(leg_column column1, const str& value1, leg_column column2, const str& value2)
    REQUIRES(ctrl_run_mutex);
int legs_find(leg_column column, const str& value) REQUIRES(ctrl_run_mutex);
int legs_find(leg_column column1, const str& value1, leg_column column2, const str& value2)
    REQUIRES(ctrl_run_mutex);
int legs_count(leg_column column, const str& value) REQUIRES(ctrl_run_mutex);
