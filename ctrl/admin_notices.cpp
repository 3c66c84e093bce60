// The administrators' notifications: the log line and the e-mails.
#include "ctrl/admin_notices.h"

#include <set>
#include <vector>

#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"

admin_notice_duties admin_notice_hooks;
VANTREL_BOUNDARY(admin_notice_hooks, send_text_email, send_short_email, send_sms)

namespace {

// An item with text after its first "@" is an e-mail address.
bool is_mail_item(const str& item)
{
    const int at = item.find(str("@"));
    return at >= 0 && at + 1 < item.length();
}

// At most n bytes, never ending inside a multi-byte character.
str first_bytes(const str& text, int n)
{
    if (text.length() <= n) return text;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    return text.leftstr(n);
}

void send_text_message(int domain, const str& number, const str& text) REQUIRES(ctrl_run_mutex)
{
    if (admin_notice_hooks.send_sms) admin_notice_hooks.send_sms(domain, number, text);
}

void send_mail(const str& to, const str& subject, const str& text, const str& attachment) REQUIRES(ctrl_run_mutex)
{
    if (admin_notice_hooks.send_text_email) admin_notice_hooks.send_text_email(to, subject, text, attachment);
}

}  // namespace

bool notify_admins(int domain, setting which, const str& subject, const str& body, const str& attachment)
{
    const str channels = registry_value(which);
    // Only "false" silences a notice: any value but it, "email" and "sms",
    // the empty one of a field cleared on a form included, tells both ways.
    if (channels.equals_nocase("false")) return false;
    log_add_with_domain(log_category::EMAIL, 3, domain,
                        str::sprintf("Notice to the administrators (%s): %s\n%s", str::make_arg(registry_name(which)),
                                     str::make_arg(subject), str::make_arg(body)));
    const bool by_mail = channels != "sms";
    const bool by_sms = channels != "email";
    const str system_name = registry_value(setting::sys_name);
    const str system_prefix = system_name.empty() ? str() : system_name + ": ";
    if (by_mail) {
        const str system_list = registry_value(setting::email_list_performance);
        if (!system_list.empty()) send_mail(system_list, subject, body, attachment);
    }
    if (by_sms) {
        for (const str& item : split_blanks(registry_value(setting::sms_admin))) {
            if (!is_mail_item(item))
                send_text_message(0, item, system_prefix + body);
            else if (admin_notice_hooks.send_short_email)
                admin_notice_hooks.send_short_email(item, first_bytes(subject, 16), first_bytes(body, 140));
        }
    }
    // The installation's administrators (no domain), and those of the domain
    // concerned; every administrator for a notice of the whole installation.
    std::set<int> rows;
    const str own = str::sprintf("%d", str::make_arg(domain));
    for (int row : admins.select()) {
        const str row_domain = admins.get(row, admins_col::domain);
        if (row_domain.empty() || domain < 0 || (domain > 0 && row_domain == own)) rows.insert(row);
    }
    for (int row : rows) {
        const str list = admins.get(row, admins_col::email);
        if (by_mail) {
            // An administrator without an address is not told at all.
            if (list.empty()) continue;
            send_mail(list, subject, body, attachment);
        }
        if (!by_sms) continue;
        const int row_domain = admins.get(row, admins_col::domain).to_int();
        const str display = row_domain > 0 && domains.exists(row_domain) ? domains.get(row_domain, domains_col::display)
                                                                          : str();
        const str prefix = display.empty() ? str() : display + ": ";
        for (const str& item : split_blanks(admins.get(row, admins_col::phone))) {
            if (is_mail_item(item))
                send_mail(item, subject, body, str());
            else
                send_text_message(row_domain, item, prefix + body);
        }
    }
    return true;
}
