// Call objects and their legs as rows of "cobjs" and "legs": creating legs,
// the common facts of a call, Call-IDs for dialogs the system starts, the
// call logic's log lines, and the view through which a feature reads and
// writes its call for one event. Everything runs with ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

// The wall clock of the call logic; tests point it at a clock they drive.
extern atimestamp (*call_wall_clock)();

bool cobj_exists(int call_object) REQUIRES(ctrl_run_mutex);
bool leg_exists(int leg) REQUIRES(ctrl_run_mutex);

// A new leg of the call object: id (the engine's key, empty until known),
// cid (the SIP Call-ID), direction, From, To, whether it is secure, and its
// start time; stored. The peak numbers of calls and legs are recorded, those
// of the trunk too (the caller writes "trunk" afterwards).
int leg_create(bool inbound, const str& id, const str& cid, const str& from, const str& to, int call_object,
               const str& trunk, bool secure) REQUIRES(ctrl_run_mutex);

// "domain" as a number; 0 when empty or the row is gone.
int cobj_domain(int call_object) REQUIRES(ctrl_run_mutex);
int cobj_primary_leg(int call_object) REQUIRES(ctrl_run_mutex);
// The lowest leg of the call other than the given one (0: other than the
// primary leg) that has not been hung up; 0 when none.
int cobj_other_leg(int call_object, int leg) REQUIRES(ctrl_run_mutex);
// The call's prompt language: its "lang", the domain's "lang_audio", the
// installation's, "en".
str cobj_language(int call_object) REQUIRES(ctrl_run_mutex);
// Eight lower-case hex digits and "@pbx".
str make_call_id();

// A line in the system log and, for a domain above 0, in the domain's log.
void call_log(int category, int level, int domain, const str& text, const str& detail = str());

// The write-back of a feature's view: a column is stored only when its
// value differs from what the view read, the row file is written once at
// the end when anything changed, and a call object that no longer exists
// (finished during the event) is not written at all.
class cobj_write_back {
public:
    explicit cobj_write_back(int call_object) REQUIRES(ctrl_run_mutex);
    ~cobj_write_back() REQUIRES(ctrl_run_mutex);
    cobj_write_back(const cobj_write_back&) = delete;
    cobj_write_back& operator=(const cobj_write_back&) = delete;

    void put(const str& column, const str& value, const str& read) REQUIRES(ctrl_run_mutex);
    void put(const char* column, const str& value, const str& read) REQUIRES(ctrl_run_mutex)
    {
        put(str(column), value, read);
    }

private:
    int object;
    bool changed = false;
};

// A feature's view of its call object for one event: the primary leg and
// its key, and the working columns, read at construction; the destructor
// writes back the columns that changed, and only while the row exists, so
// a call finished during the event is never written again.
class call_object_view {
public:
    call_object_view(int call_object, int leg) REQUIRES(ctrl_run_mutex);
    ~call_object_view() REQUIRES(ctrl_run_mutex);
    call_object_view(const call_object_view&) = delete;
    call_object_view& operator=(const call_object_view&) = delete;

    int call_object() const { return object; }
    int leg() const { return leg_row; }
    const str& key() const { return leg_key; }
    // A working column ("is", "if", "i1" to "i8", "iu", "ia", "domain").
    str& field(const char* column);

private:
    int object;
    int leg_row;
    str leg_key;
    std::map<str, str> fields;
    std::map<str, str> read_values;
};
