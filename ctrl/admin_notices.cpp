// The administrators' notifications: the log line and the e-mails.
#include "ctrl/admin_notices.h"

#include <set>

#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"

admin_notice_duties admin_notice_hooks;
VANTREL_BOUNDARY(admin_notice_hooks, send_text_email)

bool notify_admins(int domain, setting which, const str& subject, const str& body, const str& attachment)
{
    const str channels = registry_value(which);
    if (channels.empty() || channels.equals_nocase("false")) return false;
    log_add_with_domain(log_category::EMAIL, 3, domain,
                        str::sprintf("Notice to the administrators (%s): %s\n%s", str::make_arg(registry_name(which)),
                                     str::make_arg(subject), str::make_arg(body)));
    if (channels == "sms" || !admin_notice_hooks.send_text_email) return true;
    const str system_list = registry_value(setting::email_list_performance);
    if (!system_list.empty()) admin_notice_hooks.send_text_email(system_list, subject, body, attachment);
    // The installation's administrators (no domain), and those of the domain
    // concerned; every administrator for a notice of the whole installation.
    std::set<int> rows;
    const str own = str::sprintf("%d", str::make_arg(domain));
    for (int row : admins.select()) {
        const str row_domain = admins.get(row, str("domain"));
        if (row_domain.empty() || domain < 0 || (domain > 0 && row_domain == own)) rows.insert(row);
    }
    for (int row : rows) {
        const str list = admins.get(row, str("email"));
        if (!list.empty()) admin_notice_hooks.send_text_email(list, subject, body, attachment);
    }
    return true;
}
