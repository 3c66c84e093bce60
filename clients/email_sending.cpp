// Composing e-mails: who sends, to whom, over which server; and the plain
// text e-mails of the installation. ctrl_run_mutex held.
#include "clients/email_sending.h"

#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "core/text/text_wrap.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"

mail_lookup_duties mail_lookup_hooks;
VANTREL_BOUNDARY(mail_lookup_hooks, account_domain, is_hunt, get_extension_value, translate, get_web_file,
                 remote_call_link)

namespace {

void log_email(int level, int domain, const str& text)
{
    log_add_with_domain(log_category::EMAIL, level, domain, text);
}

bool global_settings() REQUIRES(ctrl_run_mutex)
{
    return registry_value(setting::email_global) == "true";
}

str domain_sender(int domain) REQUIRES(ctrl_run_mutex)
{
    if (domain == 0 || global_settings()) return registry_value(setting::email_from);
    return domains.get(domain, domains_col::email_from);
}

// Why domain_sender found no address.
mail_refusal missing_sender(int domain) REQUIRES(ctrl_run_mutex)
{
    return domain == 0 || global_settings() ? mail_refusal::no_sender : mail_refusal::no_domain_sender;
}

// Items of a ";"-separated list; runs of separators make no empty items.
std::vector<str> list_items(const str& text)
{
    std::vector<str> items;
    for (int n = 0;; n++) {
        const str item = text.word(n, str(";"));
        if (item.empty()) break;
        items.push_back(item);
    }
    return items;
}

// A line of "." alone would end the SMTP data early and let the rest of the
// text be read as commands: every line that starts with "." gets one more.
str dot_stuffed(const str& text)
{
    str stuffed;
    for (int at = 0; at < text.length(); at++) {
        if (text[at] == '.' && (at == 0 || text[at - 1] == '\n')) stuffed += '.';
        stuffed += text[at];
    }
    return stuffed;
}

// The subject of the installation's own mails: the system's name first when
// it has one. One header line: CR and LF become blanks.
str prefixed_subject(const str& subject) REQUIRES(ctrl_run_mutex)
{
    const str system_name = registry_value(setting::sys_name);
    const str full =
        system_name.empty() ? subject : str::sprintf("%s: %s", str::make_arg(system_name), str::make_arg(subject));
    str line;
    for (int i = 0; i < full.length(); i++) line += full[i] == '\r' || full[i] == '\n' ? ' ' : full[i];
    return line;
}

bool holds_line_break(const str& text)
{
    for (int i = 0; i < text.length(); i++)
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') return true;
    return false;
}

// One mail per address of a ";"-separated list; items that are no address
// are skipped, and a list without any is told as no recipient.
mail_outcome send_to_each_address(const str& sender, const str& to, const str& body, const email_headers& headers)
    REQUIRES(ctrl_run_mutex)
{
    mail_outcome outcome;
    bool addressed = false;
    for (const str& item : list_items(to)) {
        str display;
        str address;
        if (!parse_email_address(item, display, address)) continue;
        addressed = true;
        outcome.add(send_email(0, sender, format_email_address(display, address), body, headers));
    }
    if (!addressed) outcome.refusal = mail_refusal::no_recipient;
    return outcome;
}

// A mail with a recipient that goes nowhere for want of the sender or
// the server failed: the statistics count it.
mail_outcome unqueued(mail_refusal why) REQUIRES(ctrl_run_mutex)
{
    count_unqueued_email();
    return mail_outcome::refused(why);
}

// The installation's sender for its own mails; empty, with the log line,
// when none is set.
str installation_sender() REQUIRES(ctrl_run_mutex)
{
    const str sender = normalize_email_address(registry_value(setting::email_from));
    if (sender.empty())
        log_add_message(log_category::EMAIL, 8, 0, str("No from address for sending text email"), str());
    return sender;
}

}  // namespace

const char* mail_refusal_text(mail_refusal refusal)
{
    switch (refusal) {
    case mail_refusal::none:
        return "";
    case mail_refusal::no_recipient:
        return "no e-mail address is set";
    case mail_refusal::no_sender:
        return "no sender address is set for the mails";
    case mail_refusal::no_domain_sender:
        return "the domain sends its mail from an address of its own, and it has none";
    case mail_refusal::no_server:
        return "no mail server is set";
    case mail_refusal::line_break:
        return "an address holds a line break";
    case mail_refusal::queue_full:
        return "the mail queue is full";
    case mail_refusal::no_account:
        return "the account is unknown";
    }
    return "";
}

mail_outcome send_email(int domain, const str& sender, const str& recipient, const str& body,
                        const email_headers& headers)
{
    if (sender.empty() || recipient.empty()) {
        log_email(8, domain, str("Dont send email because To/From header is empty"));
        return recipient.empty() ? mail_outcome::refused(mail_refusal::no_recipient)
                                 : unqueued(mail_refusal::no_sender);
    }
    email message;
    message.headers = headers;
    set_email_header(str("From"), sender, message.headers, true);
    set_email_header(str("To"), recipient, message.headers, true);
    for (const auto& [name, value] : message.headers) {
        const str kind = name.to_lower();
        if (kind != "from" && kind != "to" && kind != "cc" && kind != "bcc") continue;
        str display;
        str address;
        if (!parse_email_address(normalize_email_address(value), display, address)) continue;
        if (holds_line_break(address)) {
            // It would end the SMTP command it stands in and start another.
            log_email(3, domain, str("Dont send email because an address holds a line break"));
            return unqueued(mail_refusal::line_break);
        }
        const std::pair<str, str> pair(name, str("<") + address + ">");
        if (kind == "from") message.envelope.insert(message.envelope.begin(), pair);
        else message.envelope.push_back(pair);
    }
    // Blind copies are recipients of the envelope only.
    std::erase_if(message.headers, [](const auto& pair) { return pair.first.equals_nocase("bcc"); });
    message.text = body;
    message.domain = domain;
    str server = registry_value(setting::email_smtp).trim(str(" \t\r\n"));
    if (domain != 0 && !global_settings()) server = domains.get(domain, domains_col::email_smtp).trim(str(" \t\r\n"));
    if (server.empty()) {
        // Named, so that the log tells whose mail went nowhere.
        log_email(5, domain, str::sprintf("SMTP: No email server specified; the mail to %s was not sent",
                                          str::make_arg(recipient)));
        return unqueued(mail_refusal::no_server);
    }
    auto [found, created] = email_clients().try_emplace(server);
    if (created) found->second.server = server;
    // A full queue counts its own failure.
    if (!queue_email(found->second, message)) return mail_outcome::refused(mail_refusal::queue_full);
    return mail_outcome{1, mail_refusal::none};
}

mail_outcome send_user_email(int account, const str& body, const email_headers& headers)
{
    const int domain = account == 0 || !mail_lookup_hooks.account_domain ? 0 : mail_lookup_hooks.account_domain(account);
    if (account == 0 || domain == 0) {
        log_email(5, domain, str::sprintf("Cannot send Email to user %d", str::make_arg(account)));
        return mail_outcome::refused(mail_refusal::no_account);
    }
    str recipients;
    if (mail_lookup_hooks.is_hunt && mail_lookup_hooks.is_hunt(account))
        recipients = hunts.get(users.get(account, users_col::id).to_int(), hunts_col::email);
    else if (mail_lookup_hooks.get_extension_value)
        recipients = mail_lookup_hooks.get_extension_value(account, extensions_col::email_address);
    std::vector<str> addresses;
    for (const str& item : list_items(recipients)) {
        str display;
        str address;
        if (parse_email_address(normalize_email_address(item), display, address))
            addresses.push_back(format_email_address(display, address));
    }
    if (addresses.empty()) {
        log_email(8, domain, str("No valid destination address for sending email to user"));
        return mail_outcome::refused(mail_refusal::no_recipient);
    }
    const str sender = normalize_email_address(domain_sender(domain));
    if (sender.empty()) {
        log_email(6, domain, str("No valid source address for sending email to user"));
        return unqueued(missing_sender(domain));
    }
    mail_outcome outcome;
    for (const str& address : addresses) outcome.add(send_email(domain, sender, address, body, headers));
    return outcome;
}

mail_outcome send_domain_email(int domain, const str& recipient, const str& body, const email_headers& headers)
{
    const str to = normalize_email_address(recipient);
    if (to.empty()) {
        log_email(8, domain, str("No valid destination address for sending email to user"));
        return mail_outcome::refused(mail_refusal::no_recipient);
    }
    const str sender = normalize_email_address(domain_sender(domain));
    if (sender.empty()) {
        log_email(6, domain, str("No valid source address for sending email to user"));
        return unqueued(missing_sender(domain));
    }
    return send_email(domain, sender, to, body, headers);
}

void set_email_source(int domain, std::map<str, str>& variables)
{
    str display;
    str address;
    parse_email_address(domain_sender(domain), display, address);
    variables[str("email_source")] = address;
}

mail_outcome send_text_email(const str& to, const str& subject, const str& text, const str& attachment)
{
    if (!attachment.empty())
        return send_two_part_email(to, subject, text, str("text/plain"), attachment, str("text/plain"),
                                   email_headers());
    if (list_items(to).empty()) return mail_outcome::refused(mail_refusal::no_recipient);
    const str sender = installation_sender();
    if (sender.empty()) return unqueued(mail_refusal::no_sender);
    email_headers headers;
    set_email_header(str("Content-Type"), str("text/plain"), headers, true);
    const str body = dot_stuffed(wrap_text(text, 72));
    set_email_header(str("Subject"), prefixed_subject(subject), headers, true);
    return send_to_each_address(sender, to, body, headers);
}

mail_outcome send_two_part_email(const str& to, const str& subject, const str& first, const str& first_type,
                                 const str& second, const str& second_type, email_headers headers)
{
    if (list_items(to).empty()) return mail_outcome::refused(mail_refusal::no_recipient);
    const str sender = installation_sender();
    if (sender.empty()) return unqueued(mail_refusal::no_sender);
    const str boundary = mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    const std::pair<const str*, const str*> parts[] = {{&first, &first_type}, {&second, &second_type}};
    for (const auto& [content, type] : parts) {
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_content(body, *type, base64_encode(*content, 18), true);
    }
    mime_end_boundary(body, boundary);
    set_email_header(str("Content-Type"), str::sprintf("multipart/mixed;boundary=\"%s\"", str::make_arg(boundary)),
                     headers, true);
    set_email_header(str("Subject"), prefixed_subject(subject), headers, true);
    return send_to_each_address(sender, to, body, headers);
}

mail_outcome send_simple_email(const str& to, const str& subject, const str& body, const str& content_type,
                               const str& transfer_encoding, bool prefix)
{
    if (list_items(to).empty()) return mail_outcome::refused(mail_refusal::no_recipient);
    const str sender = installation_sender();
    if (sender.empty()) return unqueued(mail_refusal::no_sender);
    const str system_name = registry_value(setting::sys_name);
    email_headers headers;
    set_email_header(str("Content-Type"), content_type, headers, true);
    if (!transfer_encoding.empty())
        set_email_header(str("Content-Transfer-Encoding"), transfer_encoding, headers, true);
    set_email_header(str("Subject"),
                     prefix && !system_name.empty()
                         ? str::sprintf("%s: %s", str::make_arg(system_name), str::make_arg(subject))
                         : subject,
                     headers, true);
    return send_to_each_address(sender, to, dot_stuffed(body), headers);
}
