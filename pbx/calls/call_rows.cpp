// The rows of a call and their common facts. "cobjs" and "legs" never create
// a row on write (the schema declares them so): a late event for a finished
// call changes nothing.
#include "pbx/calls/call_rows.h"

#include "core/text/encoding.h"
#include "core/text/random.h"
#include "ctrl/prompt_files.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "server/trunk_usage.h"

namespace {

atimestamp system_wall_clock()
{
    return atimestamp::now();
}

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
    call_leg_at(leg).set_id(id, false);
    call_leg_at(leg).set_cid(cid, false);
    call_leg_at(leg).set_ref(call_object, false);
    if (secure) call_leg_at(leg).set_sec(true, false);
    call_leg_at(leg).set_inbound(inbound, false);
    call_leg_at(leg).set_from(from, false);
    call_leg_at(leg).set_to(to, false);
    call_leg_at(leg).set_start(now.get_string(), true);
    record_calls(str(), now, cobjs.size(), legs.size());
    record_domain_calls(cobj_domain(call_object), now);
    // The empty name is the whole system's series, not a trunk's.
    if (!trunk.empty()) {
        const int trunk_legs = legs_count(leg_column::trunk, trunk);
        record_calls(trunk, now, trunk_legs, trunk_legs);
    }
    return leg;
}

std::optional<int> cobj_leg_max_forwards(int call_object)
{
    const str came_with = call_object_at(call_object).mf();
    if (came_with.empty()) return std::nullopt;
    return came_with.to_int() - 1;
}

int cobj_domain(int call_object)
{
    if (!cobj_exists(call_object)) return 0;
    return call_object_at(call_object).domain();
}

int cobj_primary_leg(int call_object)
{
    return call_object_at(call_object).leg();
}

int cobj_other_leg(int call_object, int leg)
{
    const int reference = leg == 0 ? cobj_primary_leg(call_object) : leg;
    for (int other : legs_select(leg_column::ref, str(call_object, 1))) {
        if (other == reference) continue;
        if (call_leg_at(other).state() != "terminated") return other;
    }
    return 0;
}

str cobj_language(int call_object)
{
    return call_prompt_language(call_object);
}

str cobj_record_key(int call_object)
{
    const call_object_at call(call_object);
    const str kept = call.cdrid();
    return kept.empty() ? call.id() : kept;
}

str cobj_record_link(int call_object)
{
    const call_object_at call(call_object);
    const str kept = call.rl();
    if (!kept.empty() || !cobj_exists(call_object)) return kept;
    const str link = hex_encode(random_bytes(8), false);
    call.set_rl(link);
    return link;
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
    log_add_with_domain(category, level, domain, text, detail);
}
