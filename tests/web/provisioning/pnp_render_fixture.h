// Provisioning renders as the tests set them up: the control mutex and every
// table, a working folder of the test's own (table writes land there), a
// domain with extensions named by their aliases, address-book rows of the
// domain, and the request variables of a phone with a known MAC at
// 127.0.0.1. What a test loads into the descriptions is emptied again.
#pragma once
#include <unistd.h>

#include <array>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "db/schema.h"
#include "db/table.h"
#include "web/provisioning/pnp_template.h"
#include "prov/pnp_description.h"
#include "prov/ring_tones.h"
#include "tests/support/account_rows.h"
#include "tests/support/locked_tables_fixture.h"

class pnp_render_fixture : public locked_tables_fixture {
protected:
    void SetUp() override
    {
        locked_tables_fixture::SetUp();
        previous = std::filesystem::current_path();
        work = std::filesystem::temp_directory_path() / ("pnp_render_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(work);
        std::filesystem::current_path(work);
        variables[str("mac")] = str("001122AABBCC");
        variables[str("ip")] = str(static_cast<unsigned char>(127), static_cast<unsigned char>(0),
                                   static_cast<unsigned char>(0), static_cast<unsigned char>(1));
    }
    void TearDown() override
    {
        pnp_parms.clear();
        adrbook.clear();
        domains.clear();
        user_alias.clear();
        macs.clear();
        button_lists.clear();
        buttons.clear();
        clear_accounts();
        pnp_entries.clear();
        pnp_dialplans.clear();
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(work);
        locked_tables_fixture::TearDown();
    }
    // A key row of the list for each entry: number, type, parameter, label
    // and the account it watches.
    static void add_keys(int list, std::initializer_list<std::array<const char*, 5>> keys) REQUIRES(ctrl_run_mutex)
    {
        for (const auto& key : keys) {
            const int row = buttons.add(false);
            buttons.set(row, buttons_col::profile, str(list, 1), false);
            buttons.set(row, buttons_col::number, str(key[0]), false);
            buttons.set(row, buttons_col::type, str(key[1]), false);
            buttons.set(row, buttons_col::parameter, str(key[2]), false);
            buttons.set(row, buttons_col::label, str(key[3]), false);
            buttons.set(row, buttons_col::user, str(key[4]), false);
        }
    }
    // The domain of the renders: a new row with that name.
    void add_domain(const char* name) REQUIRES(ctrl_run_mutex)
    {
        domain = domains.add(false);
        domains.set(domain, domains_col::name, str(name), false);
    }
    // The account (ids from 1 up, each not used before) as an extension of
    // the domain whose alias is the name.
    void add_extension(int account, const char* name, const char* password) REQUIRES(ctrl_run_mutex)
    {
        while (users.add(false) < account) {
        }
        const int alias = user_alias.add(false);
        user_alias.set(alias, user_alias_col::name, str(name), false);
        user_alias.set(alias, user_alias_col::domain, str(domain, 1), false);
        users.set(account, users_col::alias, str(alias, 1), false);
        set_account_domain(account, domain);
        put_extension_value(account, str("password"), str(password));
    }
    // An address-book row of the domain: the account's own, or shared with
    // user 0.
    void add_adrbook(int user, const char* first, const char* last, const char* number, const char* speed)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = adrbook.add(false);
        adrbook.set(row, adrbook_col::domain, str(domain, 1), false);
        adrbook.set(row, adrbook_col::user, user == 0 ? str() : str(user, 1), false);
        adrbook.set(row, adrbook_col::first, str(first), false);
        adrbook.set(row, adrbook_col::name, str(last), false);
        adrbook.set(row, adrbook_col::number, str(number), false);
        adrbook.set(row, adrbook_col::speed, str(speed), false);
    }

    std::filesystem::path previous;
    std::filesystem::path work;
    int domain = 0;
    pnp_vars variables;
};
