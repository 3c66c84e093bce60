// The rows of a call and their common facts. "cobjs" and "legs" never create
// a row on write (the schema declares them so): a late event for a finished
// call changes nothing.
#include "pbx/calls/call_rows.h"

#include "core/text/random.h"
#include "ctrl/prompt_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "server/trunk_usage.h"

namespace {

atimestamp system_wall_clock()
{
    return atimestamp::now();
}

const char* const working_columns[] = {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8", "iu", "ia",
                                       "domain"};

// Mixed into the last digit so that two ids made at once differ there even
// when the random digits repeat.
unsigned call_id_counter = 1;

}  // namespace

atimestamp (*call_wall_clock)() = system_wall_clock;

bool cobj_exists(int call_object)
{
    return call_object > 0 && cobjs.exists(call_object);
}

bool leg_exists(int leg)
{
    return leg > 0 && legs.exists(leg);
}

int leg_create(bool inbound, const str& id, const str& cid, const str& from, const str& to, int call_object,
               const str& trunk, bool secure)
{
    const atimestamp now = call_wall_clock();
    const int leg = legs.add(false);
    if (leg == 0) return 0;
    legs.set(leg, str("id"), id, false);
    legs.set(leg, str("cid"), cid, false);
    legs.set(leg, str("ref"), str(call_object, 1), false);
    if (secure) legs.set(leg, str("sec"), str("true"), false);
    legs.set(leg, str("inbound"), str(inbound ? "true" : "false"), false);
    legs.set(leg, str("from"), from, false);
    legs.set(leg, str("to"), to, false);
    legs.set(leg, str("start"), now.get_string(), true);
    record_calls(str(), now, cobjs.size(), legs.size());
    // The empty name is the whole system's series, not a trunk's.
    if (!trunk.empty()) {
        const int trunk_legs = legs.count(str("trunk"), trunk);
        record_calls(trunk, now, trunk_legs, trunk_legs);
    }
    return leg;
}

int cobj_domain(int call_object)
{
    if (!cobj_exists(call_object)) return 0;
    return cobjs.get(call_object, str("domain")).to_int();
}

int cobj_primary_leg(int call_object)
{
    return cobjs.get(call_object, str("leg")).to_int();
}

int cobj_other_leg(int call_object, int leg)
{
    const int reference = leg == 0 ? cobj_primary_leg(call_object) : leg;
    for (int other : legs.select(str("ref"), str(call_object, 1))) {
        if (other == reference) continue;
        if (legs.get(other, str("state")) != "terminated") return other;
    }
    return 0;
}

str cobj_language(int call_object)
{
    return call_prompt_language(call_object);
}

str make_call_id()
{
    static const char digits[] = "0123456789abcdef";
    str id;
    int r = 0;
    for (int i = 0; i < 7; i++) {
        r = random_int();
        id += digits[r & 15];
    }
    r = random_int();
    id += digits[(unsigned(r) + call_id_counter++) & 15];
    return id + "@pbx";
}

void call_log(int category, int level, int domain, const str& text, const str& detail)
{
    if (log_enabled(category, level)) log_add_message(category, level, 0, text, detail);
    if (domain > 0 && log_enabled_for_domain(category, level, domain))
        log_add_message(category, level, domain, text, detail);
}

cobj_write_back::cobj_write_back(int call_object) : object(cobj_exists(call_object) ? call_object : 0) {}

cobj_write_back::~cobj_write_back()
{
    if (changed) cobjs.write_row(object, true);
}

void cobj_write_back::put(const str& column, const str& value, const str& read)
{
    if (object == 0 || value == read) return;
    cobjs.set(object, column, value, false);
    changed = true;
}

call_object_view::call_object_view(int call_object, int leg) : object(call_object), leg_row(leg)
{
    if (leg_row == 0) leg_row = cobj_primary_leg(object);
    leg_key = legs.get(leg_row, str("id"));
    for (const char* column : working_columns) {
        const str value = cobjs.get(object, str(column));
        fields[str(column)] = value;
        read_values[str(column)] = value;
    }
}

call_object_view::~call_object_view()
{
    cobj_write_back write_back(object);
    for (const auto& [column, value] : fields) write_back.put(column, value, read_values[column]);
}

str& call_object_view::field(const char* column)
{
    return fields[str(column)];
}
