// The accounts the ActiveSync tests synchronise: a domain with the
// extensions 40 (Anna, who synchronises) and 41 (Carl), each with an e-mail
// address, the conference room 800, and a zone one hour ahead of UTC.
#pragma once
#include "db/schema.h"
#include "db/table.h"
#include "integrations/activesync/activesync.h"
#include "runtime/locale/timezone_table.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"

class activesync_accounts : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        load_timezones_from(str(R"(<timezones><zone name="Plus1"><gmt_offset>3600</gmt_offset></zone></timezones>)"));
        activesync_objects.clear();
        domain = make_domain("example.test");
        anna = make_extension(domain, {"40"});
        carl = make_extension(domain, {"41"});
        set_field(anna, extensions_col::email_address, "anna@example.test");
        set_field(carl, extensions_col::email_address, "carl@example.test");
        room = make_account(domain, {"800"}, "conferences");
        users.set(room, users_col::id, str(conferences.add(false), 1), true);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        activesync_objects.clear();
        accounts_fixture::TearDown();
    }

    // A column of the extension's own "extensions" row.
    void set_field(int account, extensions_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(account, users_col::id).to_int(), column, str(value), false);
    }

    int domain = 0;
    int anna = 0;
    int carl = 0;
    int room = 0;
};
