// Shared by the accounts tests: a working folder with the settings and every
// table declared, emptied again afterwards, and a requester of each rank.
#pragma once
#include <list>

#include "db/schema.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_setup.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_setup.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/server/server_test_util.h"
#include "tests/support/locked_tables_fixture.h"

inline std::list<str> names_of(std::initializer_list<const char*> names)
{
    std::list<str> list;
    for (const char* name : names) list.push_back(str(name));
    return list;
}

inline account_requester system_admin(int domain)
{
    account_requester requester;
    requester.level = account_requester::rights::system_admin;
    requester.variables[str("domain")] = str(domain, 1);
    return requester;
}

inline account_requester domain_admin(int own, int domain)
{
    account_requester requester;
    requester.level = account_requester::rights::domain_admin;
    requester.admin_domain = own;
    requester.variables[str("domain")] = str(domain, 1);
    return requester;
}

inline int make_account(int domain, std::initializer_list<const char*> names, const char* type) REQUIRES(ctrl_run_mutex)
{
    account_requester admin = system_admin(domain);
    return setup_account(admin, names_of(names), str(type));
}

// An extension with its own "extensions" row.
inline int make_extension(int domain, std::initializer_list<const char*> names) REQUIRES(ctrl_run_mutex)
{
    const int account = make_account(domain, names, "extensions");
    users.set(account, users_col::id, str(extensions.add(false), 1), true);
    return account;
}

inline int make_domain(const char* name) REQUIRES(ctrl_run_mutex)
{
    create_domain(names_of({name}));
    return find_domain_exact(str(name));
}

class accounts_fixture : public locked_tables_fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        domains.clear();
        domain_alias.clear();
        users.clear();
        user_alias.clear();
        extensions.clear();
        extlog.clear();
        macs.clear();
        cells.clear();
        adrbook.clear();
        messages.clear();
        registrations.clear();
        regidx.clear();
        dial_plan.clear();
        dial_plan_entry.clear();
        trunks.clear();
        button_lists.clear();
        buttons.clear();
        hunts.clear();
        conferences.clear();
        schedules.clear();
        admins.clear();
        mohs.clear();
        audiofiles.clear();
        images.clear();
        webpages.clear();
        cdre.clear();
        wipers.clear();
        synced_contacts.clear();
        account_hooks = account_duties{};
        locked_tables_fixture::TearDown();
    }

    working_folder folder;
};
