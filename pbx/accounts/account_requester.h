// Who asks the accounts unit for a change, as the web server and the APIs
// know their session: the administrator's rights, the client for the change
// log, and the variables that carry the request in and the outcome back.
#pragma once
#include <map>

#include "core/string/str.h"

struct account_requester {
    // The super administrator is told apart: a domain he hid is his alone.
    enum class rights { user, domain_admin, system_admin, super_admin };
    rights level = rights::user;
    // The domain a domain administrator administers.
    int admin_domain = 0;
    // In: "id", "domain", "ipadr", "login_name"; out: the result flags.
    std::map<str, str> variables;

    // Super and system administrators.
    bool is_admin() const { return level == rights::system_admin || level == rights::super_admin; }
    bool can_admin_domain(int domain) const
    {
        return is_admin() || (level == rights::domain_admin && domain != 0 && domain == admin_domain);
    }
    str variable(const char* name) const
    {
        const auto found = variables.find(str(name));
        return found == variables.end() ? str() : found->second;
    }
};
