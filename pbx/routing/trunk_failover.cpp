// Trunk failover decisions and the failure notice.
#include "pbx/routing/trunk_failover.h"

#include "core/text/text_wrap.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/routing/routing_hooks.h"

namespace {

bool mode_fails_over(const str& mode, int code)
{
    if (mode == "always") return true;
    if (mode == "only_5xx") return code >= 500 || code == 408;
    if (mode == "except_busy") return code != 486;
    return false;
}

str dictionary(const char* entry, const str& language)
{
    return routing_hooks.dictionary_text ? routing_hooks.dictionary_text(str(entry), language) : str();
}

}  // namespace

bool trunk_failover(int trunk, int code, const str& destination)
{
    if (!mode_fails_over(trunks.get(trunk, trunks_col::failover), code)) return false;
    notify_trunk_failure(trunk, code, destination);
    return true;
}

void notify_trunk_failure(int trunk, int code, const str& destination)
{
    const int domain = trunks.get(trunk, trunks_col::domain).to_int();
    const str language = get_domain_web_language(domain);
    const str subject = str::sprintf(
        "%s %s@%s %s %d", str::make_arg(dictionary("trunk_fail_subj1", language)),
        str::make_arg(trunks.get(trunk, trunks_col::name)), str::make_arg(domain_name(domain)),
        str::make_arg(dictionary("trunk_fail_subj2", language)), str::make_arg(code));
    const str body = wrap_text(str::sprintf("%s %s %s", str::make_arg(dictionary("trunk_fail_body1", language)),
                                            str::make_arg(destination),
                                            str::make_arg(dictionary("trunk_fail_body2", language))),
                               72);
    if (routing_hooks.notify_admins)
        routing_hooks.notify_admins(domain, setting::email_trunk_failover, subject, body);
}
