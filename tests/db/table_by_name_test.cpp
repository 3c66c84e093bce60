// Tables by name: every known name to its global, unknown names to the empty
// table with a log line, what outside input may name through a caller's
// allow-list, and which tables a restore empties, in which order.
#include "db/table_by_name.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/db/table_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct named {
    const char* name;
    table* global;
};

// Every name the lookup knows.
const named known_names[] = {
    {"domains", &table_access::whole(domains)},
    {"domain_alias", &table_access::whole(domain_alias)},
    {"users", &table_access::whole(users)},
    {"user_alias", &table_access::whole(user_alias)},
    {"registrations", &table_access::whole(registrations)},
    {"regidx", &table_access::whole(regidx)},
    {"dial_plan", &table_access::whole(dial_plan)},
    {"dial_plan_entry", &table_access::whole(dial_plan_entry)},
    {"extensions", &table_access::whole(extensions)},
    {"login", &table_access::whole(agent_logins)},
    {"extlog", &table_access::whole(extlog)},
    {"attendants", &table_access::whole(attendants)},
    {"callingcards", &table_access::whole(callingcards)},
    {"autocallback", &table_access::whole(autocallback)},
    {"trunks", &table_access::whole(trunks)},
    {"hunts", &table_access::whole(hunts)},
    {"hoots", &table_access::whole(hoots)},
    {"srvflags", &table_access::whole(srvflags)},
    {"ivrnodes", &table_access::whole(ivrnodes)},
    {"acds", &table_access::whole(acds)},
    {"conferences", &table_access::whole(conferences)},
    {"orbits", &table_access::whole(orbits)},
    {"schedules", &table_access::whole(schedules)},
    {"wipers", &table_access::whole(wipers)},
    {"adrbook", &table_access::whole(adrbook)},
    {"cobjs", &table_access::whole(cobjs)},
    {"cdr", &table_access::whole(cdr)},
    {"cdri", &table_access::whole(cdri)},
    {"cdrt", &table_access::whole(cdrt)},
    {"cdre", &table_access::whole(cdre)},
    {"recs", &table_access::whole(recs)},
    {"messages", &table_access::whole(messages)},
    {"colines", &table_access::whole(colines)},
    {"lamps", &table_access::whole(lamps)},
    {"mohs", &table_access::whole(mohs)},
    {"button_lists", &table_access::whole(button_lists)},
    {"buttons", &table_access::whole(buttons)},
    {"pnp_parms", &table_access::whole(pnp_parms)},
    {"accesslist", &table_access::whole(accesslist)},
    {"webpages", &table_access::whole(webpages)},
    {"macs", &table_access::whole(macs)},
    {"cseqs", &table_access::whole(cseqs)},
    {"cells", &table_access::whole(cells)},
    {"rates", &table_access::whole(rates)},
    {"certificates", &table_access::whole(certificates)},
    {"legs", &table_access::whole(legs)},
    {"outbounds", &table_access::whole(outbounds)},
    {"locations", &table_access::whole(locations)},
    {"images", &table_access::whole(images)},
};

// The tables without a name in the lookup.
table* const unnamed_tables[] = {&table_access::whole(admins),  &table_access::whole(audiofiles),  &table_access::whole(billcfg), &table_access::whole(billdata),        &table_access::whole(billcatcfg),
                                 &table_access::whole(billcatdata), &table_access::whole(billcdr), &table_access::whole(billjob), &table_access::whole(synced_contacts), &table_access::whole(csta_monitors)};

// A caller that lists every name it can think of, the four that must stay
// out of reach and some that are no tables included.
const char* const everything[] = {
    "domains", "domain_alias", "users", "user_alias", "registrations", "regidx", "dial_plan",
    "dial_plan_entry", "extensions", "login", "extlog", "attendants", "callingcards", "autocallback",
    "trunks", "hunts", "hoots", "srvflags", "ivrnodes", "acds", "conferences", "orbits", "schedules",
    "wipers", "adrbook", "cobjs", "cdr", "cdri", "cdrt", "cdre", "recs", "messages", "colines", "lamps",
    "mohs", "button_lists", "buttons", "pnp_parms", "accesslist", "webpages", "macs", "cseqs", "cells",
    "rates", "certificates", "legs", "outbounds", "locations", "images", "admins", "billcfg", "audiofiles",
    "Domains", "",
};

// A page that shows domains and accounts only.
const char* const accounts_page[] = {"domains", "users", "user_alias"};

struct outside_case {
    const char* name;
    bool through_everything;
    bool through_accounts_page;
};

const outside_case outside_cases[] = {
    {"domains", true, true},
    {"users", true, true},
    {"user_alias", true, true},
    {"trunks", true, false},
    {"cdr", true, false},
    {"legs", true, false},
    {"login", true, false},
    {"images", true, false},
    // Credentials, keys and paths of files to delete: never from outside.
    {"extensions", false, false},
    {"macs", false, false},
    {"certificates", false, false},
    {"wipers", false, false},
    // Known to the lookup, but reached by their own handlers only.
    {"recs", false, false},
    {"webpages", false, false},
    // No table of the lookup, listed or not.
    {"admins", false, false},
    {"billcfg", false, false},
    {"audiofiles", false, false},
    {"Domains", false, false},
    {"", false, false},
    {"domains ", false, false},
    {"../domains", false, false},
};

class table_by_name : public table_folder {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        table_folder::SetUp();
        set_registry_value(setting::write_cobjs_to_fs, str("true"));
        set_registry_value(setting::write_legs_to_fs, str("true"));
        table_clear_hooks = table_clear_duties();
        empty_every_table();
    }

    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        empty_every_table();
        table_clear_hooks = table_clear_duties();
        set_registry_value(setting::write_cobjs_to_fs, str());
        set_registry_value(setting::write_legs_to_fs, str());
        table_folder::TearDown();
    }

    // Every table declared, the large ones named as the background reader
    // names them.
    static void declare_every_table() REQUIRES(ctrl_run_mutex)
    {
        init_tables();
        declare_large_tables();
        declare_csta_monitors();
        for (const named& entry : known_names) {
            if (entry.global->get_name().empty()) entry.global->read(str(entry.name));
        }
    }

    static void empty_every_table() REQUIRES(ctrl_run_mutex)
    {
        for (const named& entry : known_names) entry.global->clear();
        for (table* t : unnamed_tables) t->clear();
        for (const auto& entry : std::filesystem::directory_iterator("."))
            std::filesystem::remove_all(entry.path());
    }
};

TEST_F(table_by_name, every_known_name_gives_its_table)
{
    mutex_guard control(ctrl_run_mutex);
    init_tables();
    declare_large_tables();
    for (const named& entry : known_names) EXPECT_EQ(&find_table(str(entry.name)), entry.global) << entry.name;
    EXPECT_EQ(std::size(known_names), 49u);
    EXPECT_TRUE(log_lines().empty());
    // Rows written through the lookup are the global's rows.
    const int id = find_table(str("trunks")).add(false);
    find_table(str("trunks")).set(id, str("name"), str("carrier"), false);
    EXPECT_EQ(trunks.get(id, trunks_col::name), str("carrier"));
}

TEST_F(table_by_name, any_other_name_gives_the_empty_table_and_a_log_line)
{
    mutex_guard control(ctrl_run_mutex);
    init_tables();
    const str names[] = {str("Domains"), str("USERS"), str("admins"), str("billcfg"), str("audiofiles"),
                         str("billjob"), str("csta_monitors"), str(""), str("domains "), str("domains\0", 8)};
    std::vector<std::string> expected;
    for (const str& name : names) {
        SCOPED_TRACE(text_of(name));
        table& t = find_table(name);
        EXPECT_EQ(&t, &unknown_table);
        expected.push_back("Table " + text_of(name) + " not found");
        // Reads come back empty and column writes are refused: the empty
        // table declares no column.
        EXPECT_FALSE(t.set(1, str("name"), str("x"), true));
        expected.push_back("Writing to column name which table  does not have, ignoring request");
        EXPECT_TRUE(t.get(1, str("name")).empty());
        EXPECT_EQ(t.size(), 0);
        EXPECT_TRUE(t.get_columns().empty());
    }
    EXPECT_EQ(log_lines(), expected);
    // Found by its global, "admins" keeps its row all the same.
    const int admin = admins.add(false);
    admins.set(admin, admins_col::name, str("root"), false);
    EXPECT_EQ(admins.get(admin, admins_col::name), str("root"));
    EXPECT_TRUE(find_table(str("admins")).get(admin, str("name")).empty());
}

TEST_F(table_by_name, outside_names_pass_only_through_the_callers_list)
{
    const table_allow_list all(everything);
    const table_allow_list page(accounts_page);
    for (const outside_case& test : outside_cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(is_table_name(str(test.name), all), test.through_everything);
        EXPECT_EQ(is_table_name(str(test.name), page), test.through_accounts_page);
    }
    // Of the 49 names, the widest list opens 43: all but "recs", "webpages"
    // and the four that stay out of reach.
    int open = 0;
    for (const named& entry : known_names) open += is_table_name(str(entry.name), all) ? 1 : 0;
    EXPECT_EQ(open, 43);
    EXPECT_TRUE(log_lines().empty());
}

// What the clearing has done when it empties the call objects' timers and,
// at its end, the button subscriptions.
struct clearing_seen {
    int cobjs_rows = -1;
    int cdr_rows = -1;
    int outbounds_rows = -1;
};
clearing_seen at_cobj_callbacks;
clearing_seen at_button_subscriptions;
int cobj_clears = 0;
int button_clears = 0;

void note_cobj_callbacks() REQUIRES(ctrl_run_mutex)
{
    cobj_clears++;
    at_cobj_callbacks = {cobjs.size(), cdr.size(), outbounds.size()};
}

void note_button_subscriptions() REQUIRES(ctrl_run_mutex)
{
    button_clears++;
    at_button_subscriptions = {cobjs.size(), cdr.size(), outbounds.size()};
}

TEST_F(table_by_name, clearing_empties_the_configuration_and_keeps_the_rest)
{
    mutex_guard control(ctrl_run_mutex);
    declare_every_table();
    // Two rows in every table, written where the table keeps files.
    std::vector<table*> every;
    for (const named& entry : known_names) every.push_back(entry.global);
    for (table* t : unnamed_tables) every.push_back(t);
    for (table* t : every) {
        for (int i = 0; i < 2; i++) {
            const int id = t->add(true);
            t->set(id, t->get_columns().front(), str("kept?"), true);
        }
    }
    cobj_clears = 0;
    button_clears = 0;
    table_clear_hooks.clear_cobj_callbacks = note_cobj_callbacks;
    table_clear_hooks.clear_button_subscriptions = note_button_subscriptions;

    clear_all_tables();

    EXPECT_EQ(cobj_clears, 1);
    EXPECT_EQ(button_clears, 1);
    // The timers go after the call objects and before the call records;
    // the button subscriptions last.
    EXPECT_EQ(at_cobj_callbacks.cobjs_rows, 0);
    EXPECT_EQ(at_cobj_callbacks.cdr_rows, 2);
    EXPECT_EQ(at_button_subscriptions.outbounds_rows, 0);

    const std::set<std::string> kept_names = {"extlog", "macs", "cseqs", "cells", "legs", "locations", "images"};
    for (const named& entry : known_names) {
        SCOPED_TRACE(entry.name);
        table& t = *entry.global;
        const bool kept = kept_names.count(entry.name) == 1;
        EXPECT_EQ(t.size(), kept ? 2 : 0);
        if (kept) {
            EXPECT_EQ(t.get(2, t.get_columns().front()), str("kept?"));
            continue;
        }
        EXPECT_EQ(t.get_index(), 1);
        for (int id : {1, 2}) EXPECT_FALSE(present(std::string(entry.name) + "/" + std::to_string(id) + ".xml"));
    }
    for (table* t : unnamed_tables) EXPECT_EQ(t->size(), 2) << text_of(t->get_name());
    EXPECT_TRUE(present("legs/2.xml"));
    EXPECT_TRUE(present("admins/2.xml"));
    EXPECT_TRUE(present("macs/1.xml"));
}

// Every table the schema lists, and whether it keeps row files.
struct schema_table {
    table* global;
    bool stored;
};
#define VANTREL_SCHEMA_TABLE(global, name, persistence, ...) \
    {&table_access::whole(global), std::string_view(#persistence) == "persistent" && (name) != nullptr},
const schema_table schema_tables[] = {VANTREL_TABLES(VANTREL_SCHEMA_TABLE)};
#undef VANTREL_SCHEMA_TABLE

// A row whose write failed (its folder was a file then) is written by the
// final write before the stop, in every table that keeps files: also those
// no name reaches (administrators, audio rows, held messages, billing).
TEST_F(table_by_name, the_final_write_retries_failed_rows_of_every_stored_table)
{
    mutex_guard control(ctrl_run_mutex);
    declare_every_table();
    int stored = 0;
    for (const schema_table& entry : schema_tables) {
        if (!entry.stored) continue;
        stored++;
        table& t = *entry.global;
        const std::string name = text_of(t.get_name());
        SCOPED_TRACE(name);
        ASSERT_FALSE(name.empty());
        std::filesystem::remove_all(name);
        std::ofstream(name) << "a file where the folder belongs";
        // A column written as it stands, and at once where the table has
        // one that is not left to the lazy round (the bindings have none,
        // and the call records wait for it whatever column moves).
        str column;
        for (const str& declared : t.get_columns())
            if (column.empty() && !t.lazy_column(t.find_column(declared)) && !t.is_encrypted(declared))
                column = declared;
        const bool lazy = column.empty() || t.writes_rows_lazily();
        if (lazy) column = t.get_columns().front();
        const int id = t.add(false);
        EXPECT_EQ(t.set(id, column, str("late"), true), lazy);
        std::filesystem::remove(name);
        std::filesystem::create_directory(name);
    }
    // The schema lists more than fifty stored tables.
    EXPECT_GT(stored, 50);
    EXPECT_TRUE(write_all_changed_rows());
    for (const schema_table& entry : schema_tables) {
        if (!entry.stored) continue;
        const std::string name = text_of(entry.global->get_name());
        EXPECT_NE(file(name + "/1.xml").find("late"), std::string::npos) << name;
    }
    for (const schema_table& entry : schema_tables) entry.global->clear();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
