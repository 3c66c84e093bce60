// The values an account's rows may be given from outside.
#include "pbx/accounts/account_value_rules.h"

#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "runtime/settings/settings.h"

namespace {

// A row id as the columns hold it: plain decimal digits, nothing else.
int row_id(const str& value)
{
    if (value.empty() || value.length() > 9) return 0;
    const unsigned char* bytes = value.peek_bytes();
    for (int i = 0; i < value.length(); i++)
        if (bytes[i] < '0' || bytes[i] > '9') return 0;
    return value.to_int();
}

bool no_row(const str& value)
{
    return value.empty() || value == "0";
}

// A count of registrations: digits only (a sign or a word would read as 0
// or as the other side of the limit).
bool count_text(const str& value, int& count)
{
    if (value.empty() || value.length() > 9) return false;
    const unsigned char* bytes = value.peek_bytes();
    for (int i = 0; i < value.length(); i++)
        if (bytes[i] < '0' || bytes[i] > '9') return false;
    count = value.to_int();
    return true;
}

}  // namespace

bool button_list_of_account(int account, const str& value)
{
    if (no_row(value)) return true;
    const int list = row_id(value);
    if (list <= 0 || !button_lists.exists(list)) return false;
    if (button_lists.get(list, str("domain")).to_int() != account_domain(account)) return false;
    const str owner = button_lists.get(list, str("user"));
    return owner.empty() || owner == "0" || owner.to_int() == account;
}

bool dial_plan_of_domain(int domain, const str& value)
{
    if (no_row(value)) return true;
    const int plan = row_id(value);
    if (plan <= 0 || !dial_plan.exists(plan)) return false;
    return dial_plan.get(plan, str("global")) == "true" || dial_plan.get(plan, str("domain")).to_int() == domain;
}

bool dial_plan_of_account(int account, const str& value)
{
    return dial_plan_of_domain(account_domain(account), value);
}

bool location_of_domain_value(int domain, const str& value)
{
    if (no_row(value)) return true;
    const int location = row_id(value);
    return location > 0 && locations.exists(location) && locations.get(location, str("domain")).to_int() == domain;
}

bool registration_limit_allowed(account_requester::rights level, int account, const str& value)
{
    if (value.empty()) return true;
    int wanted = 0;
    if (!count_text(value, wanted)) return false;
    const int installation = ctrl_read_registry(setting::max_regs).to_int();
    switch (level) {
    case account_requester::rights::system_admin:
        return true;
    case account_requester::rights::domain_admin:
        return wanted <= installation;
    case account_requester::rights::user: {
        const str domain_limit = domains.get(account_domain(account), str("max_regs"));
        return wanted <= (domain_limit.is_number() ? domain_limit.to_int() : installation);
    }
    }
    return false;
}

bool account_value_allowed(account_requester::rights level, int account, const str& column, const str& value)
{
    if (column == "profile") return button_list_of_account(account, value);
    if (column == "dial_plan") return dial_plan_of_account(account, value);
    if (column == "location") return location_of_domain_value(account_domain(account), value);
    if (column == "max_regs") return registration_limit_allowed(level, account, value);
    return true;
}
