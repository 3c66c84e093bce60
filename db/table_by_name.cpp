// The names by which the global tables are reached at run time, which of
// them outside input may name, and the clearing of the configuration tables
// before a restore.
#include "db/table_by_name.h"

#include "core/string/batched_writes.h"
#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"

table unknown_table(false);
table_clear_duties table_clear_hooks;
VANTREL_BOUNDARY(table_clear_hooks, clear_cobj_callbacks, clear_button_subscriptions)

namespace {

struct named_table {
    const char* name;
    table& target;
    // Outside input may name it at all (through a caller's allow-list).
    bool outside;
};

// Stored web content and recordings are reached by their own handlers only.
const named_table named_tables[] = {
    {"domains", domains, true},
    {"domain_alias", domain_alias, true},
    {"users", users, true},
    {"user_alias", user_alias, true},
    {"registrations", registrations, true},
    {"regidx", regidx, true},
    {"dial_plan", dial_plan, true},
    {"dial_plan_entry", dial_plan_entry, true},
    {"extensions", extensions, true},
    {"login", agent_logins, true},
    {"extlog", extlog, true},
    {"attendants", attendants, true},
    {"callingcards", callingcards, true},
    {"autocallback", autocallback, true},
    {"trunks", trunks, true},
    {"hunts", hunts, true},
    {"hoots", hoots, true},
    {"srvflags", srvflags, true},
    {"ivrnodes", ivrnodes, true},
    {"acds", acds, true},
    {"conferences", conferences, true},
    {"orbits", orbits, true},
    {"schedules", schedules, true},
    {"wipers", wipers, true},
    {"adrbook", adrbook, true},
    {"cobjs", cobjs, true},
    {"cdr", cdr, true},
    {"cdri", cdri, true},
    {"cdrt", cdrt, true},
    {"cdre", cdre, true},
    {"recs", recs, false},
    {"messages", messages, true},
    {"colines", colines, true},
    {"lamps", lamps, true},
    {"mohs", mohs, true},
    {"button_lists", button_lists, true},
    {"buttons", buttons, true},
    {"pnp_parms", pnp_parms, true},
    {"accesslist", accesslist, true},
    {"webpages", webpages, false},
    {"macs", macs, true},
    {"cseqs", cseqs, true},
    {"cells", cells, true},
    {"rates", rates, true},
    {"certificates", certificates, true},
    {"legs", legs, true},
    {"outbounds", outbounds, true},
    {"locations", locations, true},
    {"images", images, true},
};

// Passwords, PINs and keys ("extensions", "macs", "certificates"), and the
// paths of files the system deletes later ("wipers"): a caller that lists
// one of these by mistake must not open it to outside input.
const char* const never_from_outside[] = {"extensions", "macs", "certificates", "wipers"};

const named_table* lookup(const str& name)
{
    for (const named_table& entry : named_tables) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

// The two halves of the clearing, in order; the call objects' timers are
// dropped between them.
table* const cleared_before_call_objects[] = {
    &domains, &domain_alias, &users, &user_alias, &extensions, &agent_logins, &attendants, &autocallback,
    &callingcards, &hunts, &hoots, &srvflags, &ivrnodes, &acds, &conferences, &orbits, &schedules, &wipers,
    &registrations, &regidx, &dial_plan, &dial_plan_entry, &cobjs,
};

table* const cleared_after_call_objects[] = {
    &cdr, &cdri, &cdrt, &cdre, &recs, &adrbook, &messages, &trunks, &colines, &lamps, &mohs, &button_lists,
    &buttons, &pnp_parms, &accesslist, &webpages, &rates, &certificates, &outbounds,
};

}  // namespace

bool table_allow_list::lists(const str& name) const
{
    for (int i = 0; i < count; i++) {
        if (name == names[i]) return true;
    }
    return false;
}

table& find_table(const str& name)
{
    if (const named_table* entry = lookup(name)) return entry->target;
    if (log_enabled(log_category::GENERAL, 0))
        log_add_message(log_category::GENERAL, 0, 0, str::sprintf("Table %s not found", str::make_arg(name)),
                        empty_str);
    return unknown_table;
}

bool is_table_name(const str& name, const table_allow_list& allowed)
{
    const named_table* entry = lookup(name);
    if (!entry || !entry->outside || !allowed.lists(name)) return false;
    for (const char* refused : never_from_outside) {
        if (name == refused) return false;
    }
    return true;
}

bool write_all_changed_rows()
{
    // Writes still in the batches land first, lazy rows with them (a whole
    // second of a storm's bindings costs a round's syncs, not one each); a
    // failed one marks its row for the writes below, which report it if it
    // fails again.
    table::hand_off_lazy_rows();
    flush_handed_off_writes();
    table::recover_failed_writes();
    bool ok = true;
    for (const named_table& entry : named_tables)
        if (!entry.target.write_changed_rows()) ok = false;
    return ok;
}

void clear_all_tables()
{
    for (table* t : cleared_before_call_objects) t->clear();
    if (table_clear_hooks.clear_cobj_callbacks) table_clear_hooks.clear_cobj_callbacks();
    for (table* t : cleared_after_call_objects) t->clear();
    if (table_clear_hooks.clear_button_subscriptions) table_clear_hooks.clear_button_subscriptions();
}
