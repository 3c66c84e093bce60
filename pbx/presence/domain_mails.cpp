// Mails about a whole domain.
#include "pbx/presence/domain_mails.h"

#include <list>

#include "clients/email_address.h"
#include "clients/email_sending.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "runtime/locale/date_text.h"
#include "runtime/log/log.h"
#include "server/maintenance.h"

namespace {

// The recipients that parse, each formatted as display name and address.
std::list<str> parsed_recipients(const str& recipients)
{
    std::list<str> parsed;
    for (const str& item : split_list(recipients, ';')) {
        str display;
        str address;
        if (parse_email_address(item.trim(str(" \t\r\n")), display, address))
            parsed.push_back(format_email_address(display, address));
    }
    return parsed;
}

str domain_text(int domain) REQUIRES(ctrl_run_mutex)
{
    const str display = domains.get(domain, domains_col::display);
    const str name = domain_name(domain);
    return display.empty() ? name : str::sprintf("%s (%s)", str::make_arg(display), str::make_arg(name));
}

// The date of the day ending or just ended around the domain's midnight.
str status_date(int domain, const atimestamp& now) REQUIRES(ctrl_run_mutex)
{
    const str local = format_local_time(int64_t(now.get_time()) - 43200, get_domain_timezone(domain));
    return str::sprintf("%s/%s/%s", str::make_arg(local.word(0, str(" "))), str::make_arg(local.word(1, str(" "))),
                        str::make_arg(local.word(2, str(" "))));
}

}  // namespace

str domain_status_text(int domain, const atimestamp& now)
{
    const str domain_id(domain, 1);
    const std::set<int> all = select_accounts(users_col::domain, domain_id);
    struct kind {
        const char* type;
        const char* label;
    };
    static const kind kinds[] = {{"extensions", "Extensions"}, {"attendants", "Attendants"},
                                 {"conferences", "Conferences"}, {"orbits", "Park Orbits"},
                                 {"hunts", "HuntGroups"},       {"acds", "ACDs"},
                                 {"callingcards", "CallingCards"}, {"hoots", "Paging"},
                                 {"srvflags", "ServiceFlags"},  {"ivrnodes", "IVRnodes"},
                                 {"colines", "COlines"}};
    int registered = 0;
    for (int account : select_accounts(users_col::domain, domain_id, users_col::type, str("extensions")))
        registered += int(account_registrations(account, str()).size());

    const str subject = str::sprintf("Status of %s", str::make_arg(domain_text(domain)));
    str text = str::sprintf("%s on %s\n\n", str::make_arg(subject), str::make_arg(status_date(domain, now)));
    text += str::sprintf("Domain Name: %s\r\n\r\n", str::make_arg(domain_text(domain)));
    text += str::sprintf("Total: %d\r\n\r\n", str::make_arg(int(all.size())));
    for (const kind& k : kinds) {
        const int count = int(select_accounts(users_col::domain, domain_id, users_col::type, str(k.type)).size());
        text += str::sprintf(str(k.type) == "colines" ? "%s: %d\r\n\r\n" : "%s: %d\r\n", str::make_arg(str(k.label)),
                             str::make_arg(count));
    }
    text += str::sprintf("Registrations: %d\r\n", str::make_arg(registered));
    return text;
}

void send_domain_status_email(int domain, const str& recipients)
{
    send_domain_status_email_at(domain, recipients, housekeeping_clock());
}

void send_domain_status_email_at(int domain, const str& recipients, const atimestamp& now)
{
    const std::list<str> to = parsed_recipients(recipients);
    if (to.empty()) return;
    const str subject = str::sprintf("Status of %s", str::make_arg(domain_text(domain)));
    const str status = domain_status_text(domain, now);
    const str message = str::sprintf(
        "Please find the attached text file for the accounts & registration status on %s",
        str::make_arg(status_date(domain, now)));
    for (const str& recipient : to) {
        if (log_wanted_with_domain(log_category::EMAIL, 6, domain))
            log_add_with_domain(log_category::EMAIL, 6, domain,
                                str::sprintf("Sending CDR email to %s", str::make_arg(recipient)));
        send_text_email(recipient, subject, message, status);
    }
}

void send_domain_notification_email(int domain, const str& subject, const str& text, const str& second)
{
    if (!domains.exists(domain)) return;
    for (const str& recipient : parsed_recipients(domains.get(domain, domains_col::e911_emails))) {
        if (log_wanted_with_domain(log_category::EMAIL, 6, domain))
            log_add_with_domain(log_category::EMAIL, 6, domain,
                                str::sprintf("Sending domain notification email to %s", str::make_arg(recipient)));
        send_text_email(recipient, subject, text, second);
    }
}
