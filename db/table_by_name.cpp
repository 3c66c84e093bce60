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
    {"domains", table_access::whole(domains), true},
    {"domain_alias", table_access::whole(domain_alias), true},
    {"users", table_access::whole(users), true},
    {"user_alias", table_access::whole(user_alias), true},
    {"registrations", table_access::whole(registrations), true},
    {"regidx", table_access::whole(regidx), true},
    {"dial_plan", table_access::whole(dial_plan), true},
    {"dial_plan_entry", table_access::whole(dial_plan_entry), true},
    {"extensions", table_access::whole(extensions), true},
    {"login", table_access::whole(agent_logins), true},
    {"extlog", table_access::whole(extlog), true},
    {"attendants", table_access::whole(attendants), true},
    {"callingcards", table_access::whole(callingcards), true},
    {"autocallback", table_access::whole(autocallback), true},
    {"trunks", table_access::whole(trunks), true},
    {"hunts", table_access::whole(hunts), true},
    {"hoots", table_access::whole(hoots), true},
    {"srvflags", table_access::whole(srvflags), true},
    {"ivrnodes", table_access::whole(ivrnodes), true},
    {"acds", table_access::whole(acds), true},
    {"conferences", table_access::whole(conferences), true},
    {"orbits", table_access::whole(orbits), true},
    {"schedules", table_access::whole(schedules), true},
    {"wipers", table_access::whole(wipers), true},
    {"adrbook", table_access::whole(adrbook), true},
    {"cobjs", table_access::whole(cobjs), true},
    {"cdr", table_access::whole(cdr), true},
    {"cdri", table_access::whole(cdri), true},
    {"cdrt", table_access::whole(cdrt), true},
    {"cdre", table_access::whole(cdre), true},
    {"recs", table_access::whole(recs), false},
    {"messages", table_access::whole(messages), true},
    {"colines", table_access::whole(colines), true},
    {"lamps", table_access::whole(lamps), true},
    {"mohs", table_access::whole(mohs), true},
    {"button_lists", table_access::whole(button_lists), true},
    {"buttons", table_access::whole(buttons), true},
    {"pnp_parms", table_access::whole(pnp_parms), true},
    {"accesslist", table_access::whole(accesslist), true},
    {"webpages", table_access::whole(webpages), false},
    {"macs", table_access::whole(macs), true},
    {"cseqs", table_access::whole(cseqs), true},
    {"cells", table_access::whole(cells), true},
    {"rates", table_access::whole(rates), true},
    {"certificates", table_access::whole(certificates), true},
    {"legs", table_access::whole(legs), true},
    {"outbounds", table_access::whole(outbounds), true},
    {"locations", table_access::whole(locations), true},
    {"images", table_access::whole(images), true},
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

// Every table by the folder of its row files, made from the schema's list
// so that none is left out.
struct stored_table {
    const char* folder;
    table& target;
};
#define VANTREL_STORED_TABLE(global, name, ...) {name, table_access::whole(global)},
const stored_table stored_tables[] = {VANTREL_TABLES(VANTREL_STORED_TABLE)};
#undef VANTREL_STORED_TABLE

// The two halves of the clearing, in order; the call objects' timers are
// dropped between them.
table* const cleared_before_call_objects[] = {
    &table_access::whole(domains), &table_access::whole(domain_alias), &table_access::whole(users), &table_access::whole(user_alias), &table_access::whole(extensions), &table_access::whole(agent_logins), &table_access::whole(attendants), &table_access::whole(autocallback),
    &table_access::whole(callingcards), &table_access::whole(hunts), &table_access::whole(hoots), &table_access::whole(srvflags), &table_access::whole(ivrnodes), &table_access::whole(acds), &table_access::whole(conferences), &table_access::whole(orbits), &table_access::whole(schedules), &table_access::whole(wipers),
    &table_access::whole(registrations), &table_access::whole(regidx), &table_access::whole(dial_plan), &table_access::whole(dial_plan_entry), &table_access::whole(cobjs),
};

table* const cleared_after_call_objects[] = {
    &table_access::whole(cdr), &table_access::whole(cdri), &table_access::whole(cdrt), &table_access::whole(cdre), &table_access::whole(recs), &table_access::whole(adrbook), &table_access::whole(messages), &table_access::whole(held_messages), &table_access::whole(trunks), &table_access::whole(colines), &table_access::whole(lamps), &table_access::whole(mohs), &table_access::whole(button_lists),
    &table_access::whole(buttons), &table_access::whole(pnp_parms), &table_access::whole(accesslist), &table_access::whole(webpages), &table_access::whole(rates), &table_access::whole(certificates), &table_access::whole(outbounds),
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

table* find_stored_table(const str& folder)
{
    for (const stored_table& entry : stored_tables)
        if (entry.folder != nullptr && folder == entry.folder) return &entry.target;
    return nullptr;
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
    // Every stored table, those no name reaches among them: a row whose
    // write failed waits here for its last retry.
    bool ok = true;
    for (const stored_table& entry : stored_tables)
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
