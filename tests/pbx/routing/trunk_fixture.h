// Shared by the tests of placing calls on trunks: the call fixture with
// trunk, dial plan, rate and CO line rows made in one line each, and the
// administrators' notices collected.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/str_test_util.h"

struct admin_notice {
    int domain = 0;
    setting which{};
    std::string subject;
    std::string body;
};
inline std::vector<admin_notice>& admin_notices()
{
    static std::vector<admin_notice> notices;
    return notices;
}

class trunk_fixture : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        rates.clear();
        routing_hooks = routing_duties{};
        routing_hooks.notify_admins = [](int domain, setting which, const str& subject, const str& body) {
            admin_notices().push_back({domain, which, text_of(subject), text_of(body)});
        };
        admin_notices().clear();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        rates.clear();
        routing_hooks = routing_duties{};
        call_fixture::TearDown();
    }

    // A row of the table with the columns given as name/value pairs.
    template <class C>
    static int add_row(typed_table<C>& t, std::initializer_list<std::pair<C, const char*>> columns)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = t.add(false);
        for (const auto& [column, value] : columns) t.set(row, column, str(value), false);
        return row;
    }
    int add_trunk(std::initializer_list<std::pair<trunks_col, const char*>> columns) REQUIRES(ctrl_run_mutex)
    {
        const int trunk = add_row(trunks, columns);
        if (trunks.get(trunk, trunks_col::domain).empty()) trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
        return trunk;
    }
    int add_plan(const char* name) REQUIRES(ctrl_run_mutex)
    {
        const int plan = dial_plan.add(false);
        dial_plan.set(plan, dial_plan_col::name, str(name), false);
        dial_plan.set(plan, dial_plan_col::domain, str(domain, 1), false);
        return plan;
    }
    // An entry of the plan: preference, target, pattern, replacement.
    int add_entry(int plan, const char* preference, const std::string& target, const char* pattern,
                  const char* replacement) REQUIRES(ctrl_run_mutex)
    {
        const int entry = dial_plan_entry.add(false);
        dial_plan_entry.set(entry, dial_plan_entry_col::id, str(plan, 1), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::preference, str(preference), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::trunk, str(target.c_str()), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::pattern, str(pattern), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::replacement, str(replacement), false);
        return entry;
    }
    // The domain's numbering plan.
    void set_codes(const char* country, const char* area) REQUIRES(ctrl_run_mutex)
    {
        domains.set(domain, domains_col::country_code, str(country), false);
        domains.set(domain, domains_col::area_code, str(area), false);
    }
};
