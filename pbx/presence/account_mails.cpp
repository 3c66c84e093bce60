// Notices to an account's owner and to a domain's administrators, rendered
// from the e-mail templates.
#include "pbx/presence/account_mails.h"

#include <cstdint>

#include "clients/email_sending.h"
#include "clients/email_template.h"
#include "clients/mail_lookups.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "core/text/text_utils.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/click_to_dial.h"
#include "pbx/voicemail/sms_notices.h"
#include "runtime/locale/date_text.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

account_mail_duties account_mail_hooks;
VANTREL_BOUNDARY(account_mail_hooks, format_party, get_help_link)

str notice_html_base64(const str& html)
{
    return base64_encode(utf8_to_char_refs(html), 18);
}

str one_line(const str& value)
{
    str line;
    for (int i = 0; i < value.length(); i++) line += value[i] == '\r' || value[i] == '\n' ? ' ' : value[i];
    return line;
}

str notice_email_body(const str& html, email_headers& headers)
{
    set_email_header(str("Content-Type"), str("text/html;charset=\"utf-8\""), headers, true);
    set_email_header(str("Content-Transfer-Encoding"), str("base64"), headers, true);
    set_email_header(str("Subject"), one_line(get_html_title(html)), headers, false);
    return notice_html_base64(html);
}

namespace {

struct party_parts {
    str display;
    str address;
};

party_parts parts_of(const str& party)
{
    party_parts parts;
    bool quoted = false;
    str parameters;
    parse_name_addr(party, parts.display, quoted, parts.address, parameters);
    return parts;
}

}  // namespace

str party_user_part(const str& party)
{
    return sip_uri(parts_of(party).address).get_user();
}

str party_display_name(const str& party)
{
    return parts_of(party).display;
}

namespace {

// How an owner wants a notice.
bool mode_allows_email(const str& mode)
{
    return mode != "sms";
}
bool mode_allows_sms(const str& mode)
{
    return mode != "email";
}

str shown_party(const str& party, int domain) REQUIRES(ctrl_run_mutex)
{
    return account_mail_hooks.format_party ? account_mail_hooks.format_party(party, domain, str()) : party;
}

str template_text(const str& name, int domain, int account) REQUIRES(ctrl_run_mutex)
{
    str stamp;
    return mail_lookup_hooks.get_web_file ? mail_lookup_hooks.get_web_file(name, stamp, domain, account) : str();
}

str web_file(const str& name) REQUIRES(ctrl_run_mutex)
{
    str stamp;
    return mail_lookup_hooks.get_web_file ? mail_lookup_hooks.get_web_file(name, stamp, 0, 0) : str();
}

str help_link(const str& item) REQUIRES(ctrl_run_mutex)
{
    return account_mail_hooks.get_help_link ? account_mail_hooks.get_help_link(item, str(), false) : str();
}

// Year, month, day and time of the wall-clock seconds in the zone, without
// the weekday number the formatter ends with.
str start_text(const str& seconds, const str& zone)
{
    int64_t value = 0;
    for (int i = 0; i < seconds.length() && seconds[i] >= '0' && seconds[i] <= '9' && value < (int64_t(1) << 40); i++)
        value = value * 10 + (seconds[i] - '0');
    const str full = format_local_time(value, zone);
    return full.leftstr(full.length() - 1).trim(str(" \t"));
}

// The missed-call e-mail with the pictures the template linked inline: one
// multipart/related message, the HTML part first, then each picture in the
// order the template linked it.
str related_body(const str& html, const str& images, email_headers& headers) REQUIRES(ctrl_run_mutex)
{
    const str boundary = mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n");
    mime_add_boundary(body, boundary);
    mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_content(body, str("text/html;charset=\"utf-8\""), notice_html_base64(html), true);
    for (int n = 0;; n++) {
        const str image = images.word(n, str(" "));
        if (image.empty()) break;
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_header(body, str("Content-Id"), str("<") + one_line(image) + ">");
        mime_add_content(body, str("image/png"), base64_encode(web_file(image), 18), true);
    }
    mime_end_boundary(body, boundary);
    set_email_header(str("Content-Type"), str("multipart/related;boundary=\"") + boundary + "\"", headers, true);
    set_email_header(str("Subject"), one_line(get_html_title(html)), headers, false);
    return body;
}

}  // namespace

void send_missed_call_email(int account, int call_object)
{
    const int domain = account_domain(account);
    const bool hunt = is_hunt(account);
    str address;
    str mode;
    str zone;
    str language;
    if (hunt) {
        address = hunts.get(users.get(account, users_col::id).to_int(), hunts_col::email);
        mode = str("email");
        zone = get_domain_timezone(domain);
        language = get_domain_web_language(domain);
    } else {
        address = get_extension_value(account, extensions_col::email_address);
        mode = get_extension_value(account, extensions_col::email_missed);
        zone = get_user_timezone(account);
        language = get_user_web_language(account);
    }
    if (address.empty() || mode == "false") return;
    const str from = cobjs.get(call_object, cobjs_col::from);
    email_variables variables;
    variables[str("from")] = shown_party(from, domain);
    variables[str("to")] = shown_party(cobjs.get(call_object, cobjs_col::to), domain);
    variables[str("dest")] = party_user_part(from);
    variables[str("caller_name")] = party_display_name(from);
    const str started = cobjs.get(call_object, cobjs_col::ss);
    if (!started.empty()) variables[str("start")] = start_text(started, zone);
    variables[str("user")] = str(account, 1);
    variables[str("ext")] = account_name(account);
    variables[str("lang")] = language;
    set_email_source(domain, variables);
    variables[str("narrow")] = str("true");
    const str name("email_missed.htm");
    email_headers headers;
    const str html = render_email_template(template_text(name, domain, account), variables, name, headers);
    if (mode_allows_sms(mode)) send_sms_notifications(account, headers);
    if (!mode_allows_email(mode)) return;
    const str images = variables[str("images")].trim(str(" \t"));
    if (images.empty()) {
        const str body = notice_email_body(html, headers);
        send_user_email(account, body, headers);
    } else {
        const str body = related_body(html, images, headers);
        send_user_email(account, body, headers);
    }
}

void send_blacklist_email(int account, int, const str& number)
{
    if (get_extension_value(account, extensions_col::email_address).empty()) return;
    const str mode = get_extension_value(account, extensions_col::email_black_call);
    if (mode == "false") return;
    const int domain = account_domain(account);
    const str extension = account_name(account);
    email_variables variables;
    variables[str("extension")] = extension;
    variables[str("name")] = account_display_name(account);
    variables[str("help")] = registry_value(setting::app_help);
    variables[str("num")] = number;
    variables[str("lang")] = get_user_web_language(account);
    set_email_source(domain, variables);
    variables[str("narrow")] = str("true");
    const str name("email_black_call.htm");
    email_headers headers;
    const str html = render_email_template(template_text(name, domain, account), variables, name, headers);
    if (mode_allows_sms(mode)) send_sms_notifications(account, headers);
    if (!mode_allows_email(mode)) return;
    const str body = notice_email_body(html, headers);
    send_user_email(account, body, headers);
    log_add_with_domain(log_category::EMAIL, 8, domain,
                        str::sprintf("Sent call dropped due to blacklisted number email for extension %s",
                                     str::make_arg(extension)));
}

void send_domain_blacklist_email(int, const str& number, int domain)
{
    const str address = domains.get(domain, domains_col::email_cdr);
    if (address.empty() || domains.get(domain, domains_col::email_dom_black_call) == "false") return;
    const str display = domains.get(domain, domains_col::display);
    email_variables variables;
    variables[str("help")] = registry_value(setting::app_help);
    variables[str("num")] = number;
    variables[str("domain")] = display;
    variables[str("lang")] = get_domain_web_language(domain);
    variables[str("narrow")] = str("true");
    set_email_source(domain, variables);
    const str name("email_dom_black_call.htm");
    email_headers headers;
    const str html = render_email_template(template_text(name, domain, 0), variables, name, headers);
    send_domain_email(domain, address, notice_email_body(html, headers), headers);
    log_add_with_domain(log_category::EMAIL, 8, domain,
                        str::sprintf("Sent call dropped due to blacklisted number email for domain %s",
                                     str::make_arg(display)));
}

namespace {

// The data the reset and the welcome share.
void owner_variables(int account, int domain, email_variables& variables) REQUIRES(ctrl_run_mutex)
{
    variables[str("extension")] = account_name(account);
    variables[str("name")] = account_display_name(account);
    variables[str("domain")] = domain_name(domain);
    variables[str("lang")] = get_user_web_language(account);
    variables[str("link")] = click_root(domain);
    variables[str("help")] = registry_value(setting::app_help);
    set_email_source(domain, variables);
    variables[str("narrow")] = str("true");
}

// Renders the template, sends its text messages to the cell phones and
// queues the e-mail to the account's addresses.
mail_outcome send_owner_notice(int account, int domain, const str& name, email_variables& variables)
    REQUIRES(ctrl_run_mutex)
{
    email_headers headers;
    const str html = render_email_template(template_text(name, domain, account), variables, name, headers);
    send_sms_notifications(account, headers);
    const str body = notice_email_body(html, headers);
    return send_user_email(account, body, headers);
}

}  // namespace

bool send_password_reset_email(int account, const str& temporary_password, int valid_seconds)
{
    if (get_extension_value(account, extensions_col::email_address).empty()) return false;
    const int domain = account_domain(account);
    email_variables variables;
    owner_variables(account, domain, variables);
    variables[str("password")] = temporary_password;
    variables[str("minutes")] = str(valid_seconds / 60, 1);
    return static_cast<bool>(send_owner_notice(account, domain, str("email_pwreset.htm"), variables));
}

mail_outcome send_welcome_email(int account)
{
    if (!is_extension(account) || get_extension_value(account, extensions_col::email_address).empty())
        return mail_outcome::refused(mail_refusal::no_recipient);
    const int domain = account_domain(account);
    email_variables variables;
    owner_variables(account, domain, variables);
    // The web password stays out of the mail: whoever reads the mailbox
    // would hold it, and a reset mail gives a temporary one instead.
    variables[str("password")] = str("***");
    for (const char* item : {"getting_start_link", "pbx_uguide_link", "pw_pin_change_link"})
        variables[str(item)] = help_link(str(item));
    const mail_outcome outcome = send_owner_notice(account, domain, str("email_welcome.htm"), variables);
    if (outcome.refusal != mail_refusal::none)
        log_add_with_domain(log_category::EMAIL, 3, domain,
                            str::sprintf("The welcome mail of %s was not sent: %S",
                                         str::make_arg(account_name(account)),
                                         str::make_arg(mail_refusal_text(outcome.refusal))));
    return outcome;
}
