// The log form of the administrators' notifications.
#include "ctrl/admin_notices.h"

#include "runtime/log/log.h"
#include "runtime/settings/settings.h"

bool notify_admins(int domain, setting which, const str& subject, const str& body, const str& /*attachment*/)
{
    const str channels = registry_value(which);
    if (channels.empty() || channels.equals_nocase("false")) return false;
    log_add_with_domain(log_category::EMAIL, 3, domain,
                        str::sprintf("Notice to the administrators (%s): %s\n%s", str::make_arg(registry_name(which)),
                                     str::make_arg(subject), str::make_arg(body)));
    return true;
}
