// Who may write the columns of the tenant tables: the roles against each
// kind of writer, the rules the schema states for the columns that decide
// between tenants and administrators, and the rules following the schema's
// columns one to one.
#include "db/column_rules.h"

#include <cstring>

#include "db/row_files.h"
#include "db/schema.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using role = writer_role;
using writer = column_writer;

TEST(column_rules, each_role_writes_what_its_writer_allows)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        role who;
        writer needed;
        const char* ani_dom_admin;
        bool allowed;
    } cases[] = {
        {role::user, writer::user, "true", true},
        {role::user, writer::domain_admin, "true", false},
        {role::domain_admin, writer::domain_admin, "true", true},
        {role::domain_admin, writer::system_admin, "true", false},
        {role::system_admin, writer::system_admin, "true", true},
        {role::system_admin, writer::super_admin, "true", false},
        {role::super_admin, writer::super_admin, "true", true},
        {role::super_admin, writer::system_admin, "true", true},
        // Caller numbers follow the installation's setting for domain
        // administrators only.
        {role::domain_admin, writer::caller_id, "true", true},
        {role::domain_admin, writer::caller_id, "false", false},
        {role::user, writer::caller_id, "true", false},
        {role::system_admin, writer::caller_id, "false", true},
        // What the server keeps, nobody writes.
        {role::super_admin, writer::server, "true", false},
        {role::user, writer::server, "true", false},
    };
    for (const auto& c : cases) {
        ctrl_write_setting(setting::ani_dom_admin, str(c.ani_dom_admin));
        const char* refusal = writer_refusal(c.who, c.needed);
        EXPECT_EQ(refusal == nullptr, c.allowed)
            << int(c.who) << " writing " << int(c.needed) << " with ani_dom_admin " << c.ani_dom_admin;
        if (!c.allowed && refusal != nullptr) {
            EXPECT_GT(std::strlen(refusal), 0u);
        }
    }
    ctrl_write_setting(setting::ani_dom_admin, str("true"));
}

// The columns where a wrong rule hands one tenant another's rows, or a
// domain administrator what the installation is sold under.
TEST(column_rules, the_columns_between_tenants_state_their_writer_and_link)
{
    const struct {
        const char* table;
        const char* column;
        writer needed;
        column_link link;
    } cases[] = {
        {"domains", "name", writer::server, column_link::no_link},
        {"domains", "visible", writer::super_admin, column_link::no_link},
        {"domains", "billing_email", writer::system_admin, column_link::no_link},
        {"domains", "max_extensions", writer::system_admin, column_link::no_link},
        {"domains", "credit", writer::system_admin, column_link::no_link},
        {"domains", "cdr_adr", writer::system_admin, column_link::no_link},
        {"domains", "ani", writer::caller_id, column_link::no_link},
        {"domains", "default_dialplan", writer::domain_admin, column_link::dial_plan},
        {"domains", "default_location", writer::domain_admin, column_link::location},
        {"domains", "moh", writer::domain_admin, column_link::moh},
        {"domains", "display", writer::domain_admin, column_link::no_link},
        {"users", "domain", writer::server, column_link::no_link},
        {"users", "dial_plan", writer::domain_admin, column_link::dial_plan},
        {"users", "location", writer::user, column_link::location},
        {"users", "credit", writer::system_admin, column_link::no_link},
        {"users", "epid", writer::domain_admin, column_link::one_row},
        {"trunks", "domain", writer::server, column_link::no_link},
        {"trunks", "global", writer::system_admin, column_link::no_link},
        {"trunks", "name", writer::domain_admin, column_link::no_link},
        {"dial_plan", "global", writer::system_admin, column_link::no_link},
        {"dial_plan", "domain", writer::server, column_link::no_link},
        {"dial_plan_entry", "trunk", writer::domain_admin, column_link::trunk},
        {"dial_plan_entry", "sf", writer::domain_admin, column_link::account},
        {"dial_plan_entry", "id", writer::server, column_link::no_link},
    };
    for (const auto& c : cases) {
        const column_rule* rule = find_column_rule(str(c.table), str(c.column));
        ASSERT_NE(rule, nullptr) << c.table << "." << c.column;
        EXPECT_EQ(rule->writer, c.needed) << c.table << "." << c.column;
        EXPECT_EQ(rule->link, c.link) << c.table << "." << c.column;
    }
}

template <class C>
void expect_rules_follow_columns(const char* name)
{
    const std::span<const column_rule> rules = column_rules_of(str(name));
    ASSERT_EQ(rules.size(), std::size_t(table_columns<C>::count)) << name;
    for (int i = 0; i < table_columns<C>::count; i++)
        EXPECT_STREQ(rules[i].column, table_columns<C>::declared[i].name) << name;
}

TEST(column_rules, rules_follow_the_schema_and_cover_only_the_tenant_tables)
{
    expect_rules_follow_columns<domains_col>("domains");
    expect_rules_follow_columns<users_col>("users");
    expect_rules_follow_columns<trunks_col>("trunks");
    expect_rules_follow_columns<dial_plan_col>("dial_plan");
    expect_rules_follow_columns<dial_plan_entry_col>("dial_plan_entry");
    EXPECT_TRUE(column_rules_of(str("extensions")).empty());
    EXPECT_TRUE(column_rules_of(str("")).empty());
    EXPECT_EQ(find_column_rule(str("extensions"), str("dial_plan")), nullptr);
    EXPECT_EQ(find_column_rule(str("domains"), str("no_such_column")), nullptr);
}

// A column that names a file the server made is the server's in whatever
// table it lies, and what it holds opens only a file inside its folder.
TEST(column_rules, file_name_columns_are_the_servers_and_stay_in_their_folder)
{
    for (const row_file_column& entry : row_file_columns()) {
        const column_rule* rule = find_column_rule(str(entry.table), str(entry.column));
        ASSERT_NE(rule, nullptr) << entry.table << "/" << entry.column;
        EXPECT_EQ(rule->writer, writer::server) << entry.table << "/" << entry.column;
        EXPECT_NE(writer_refusal(role::super_admin, rule->writer), nullptr);
    }
    EXPECT_EQ(find_column_rule(str("messages"), str("from")), nullptr);
    const struct {
        const char* table;
        const char* column;
        const char* value;
        bool served;
    } cases[] = {
        {"messages", "filename", "recordings/msg12.wav", true},
        {"messages", "comment", "recordings/comment12.wav", true},
        {"user_alias", "wav", "recordings/alias3.wav", true},
        {"recs", "f", "recordings/pbx.example.test/40/20260101-101010-i-41.wav", true},
        {"messages", "filename", "pbx.xml", false},
        {"messages", "filename", "/etc/passwd", false},
        {"messages", "filename", "../x", false},
        {"messages", "filename", "recordings/../pbx.xml", false},
        {"messages", "filename", "recordings/../users/1.xml", false},
        {"messages", "filename", "recordings/./msg1.wav", false},
        {"messages", "filename", "recordings//msg1.wav", false},
        {"messages", "filename", "recordings/sub/msg1.wav", false},
        {"messages", "filename", "recordings\\..\\pbx.xml", false},
        {"messages", "filename", "recordings/msg1.wav\n", false},
        {"messages", "filename", "recordings/", false},
        {"messages", "filename", "recordingsX/msg1.wav", false},
        {"messages", "filename", "users/1.xml", false},
        {"messages", "filename", "$a/page.wav", false},
        {"recs", "f", "recordings/a/../../pbx.xml", false},
        {"recs", "f", "recordings/a//b.wav", false},
        {"recs", "f", "recs/1.xml", false},
        {"messages", "from", "recordings/msg1.wav", false},
        {"audiofiles", "name", "audio_upload/3.wav", true},
        {"audiofiles", "name", "audio_en/sub/hold.wav", true},
        {"audiofiles", "name", "audio_/3.wav", false},
        {"audiofiles", "name", "audio_upload", false},
        {"audiofiles", "name", "pbx.xml", false},
        {"audiofiles", "name", "audio_upload/../pbx.xml", false},
        {"audiofiles", "name", "recordings/msg1.wav", false},
    };
    for (const auto& c : cases) {
        const str path = row_file_path(str(c.table), str(c.column), str(c.value));
        EXPECT_EQ(!path.empty(), c.served) << c.table << "/" << c.column << " " << c.value;
        if (c.served) {
            EXPECT_EQ(path, str(c.value));
        }
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
