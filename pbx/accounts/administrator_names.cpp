// The names administrators sign in with.
#include "pbx/accounts/administrator_names.h"

#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "runtime/settings/settings.h"

namespace {

// A name's part before and after its first '@', as the sign-in splits it.
str user_part(const str& name)
{
    const int at = name.find("@");
    return at < 0 ? name : name.leftstr(at);
}

str domain_part(const str& name)
{
    const int at = name.find("@");
    return at < 0 ? str() : name.midstr(at + 1);
}

// The domain a "user@domain" sign-in reaches (the sign-in's own reading,
// its fallback to the localhost domain included); 0 for a bare name.
int signed_in_domain(const str& name) REQUIRES(ctrl_run_mutex)
{
    return name.contains('@') ? find_domain(domain_part(name).to_lower()) : 0;
}

}  // namespace

bool administrator_name_taken(int level, const str& name)
{
    if (name.empty()) return false;
    if (name == ctrl_read_registry(setting::pw_user)) return true;
    if (level == 0) {
        for (int row : admins.select(admins_col::name, name))
            if (!admins.get(row, admins_col::domain).empty()) return true;
        const int domain = signed_in_domain(name);
        return domain != 0 && admins.find(admins_col::name, user_part(name), admins_col::domain, str(domain, 1)) != 0;
    }
    if (admins.find(admins_col::name, name, admins_col::domain, str()) != 0) return true;
    for (int row : admins.select(admins_col::domain, str())) {
        const str other = admins.get(row, admins_col::name);
        if (user_part(other) == name && signed_in_domain(other) == level) return true;
    }
    return false;
}

bool master_login_name_taken(const str& name)
{
    if (name.empty()) return false;
    if (!admins.select(admins_col::name, name).empty()) return true;
    const int domain = signed_in_domain(name);
    return domain != 0 && admins.find(admins_col::name, user_part(name), admins_col::domain, str(domain, 1)) != 0;
}
