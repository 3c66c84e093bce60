// The voicemail and fax e-mails and the transcription round of a voice
// message.
#include "pbx/presence/voicemail_mails.h"

#include <vector>

#include "clients/email_sending.h"
#include "clients/email_template.h"
#include "clients/http_client.h"
#include "clients/mail_lookups.h"
#include "core/string/file_helpers.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "core/text/random.h"
#include "crypto/constant_time.h"
#include "crypto/hmac.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/click_to_dial.h"
#include "pbx/presence/account_mails.h"
#include "pbx/voicemail/message_store.h"
#include "pbx/voicemail/message_waiting.h"
#include "pbx/voicemail/sms_notices.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "server/private_file.h"

const char* const message_link_key_file = "message_link.key";

namespace {

// A link lives this long: long enough for the service to fetch the audio
// and post its answer.
constexpr int message_link_lifetime = 1800;

// The key is kept in a file of its own rather than drawn per process, so
// that a link made before a restart still works; it is read at each use
// (links are made and checked rarely). A key that cannot be stored is used
// for this process only.
str message_link_key()
{
    const str stored = read_whole_file(str(message_link_key_file), true).trim(str(" \r\n"));
    if (stored.length() == 64) return stored;
    const str key = hex_encode(random_bytes(32), false);
    if (write_private_file(key + "\n", str(message_link_key_file))) return key;
    static const str process_key = hex_encode(random_bytes(32), false);
    return process_key;
}

// The items of the text between the separators, empty ones included.
std::vector<str> split_at(const str& text, char separator)
{
    std::vector<str> items;
    int start = 0;
    for (int i = 0; i <= text.length(); i++) {
        if (i < text.length() && text[i] != separator) continue;
        items.push_back(text.midstr(start, i - start));
        start = i + 1;
    }
    return items;
}

str domain_value(int domain, domains_col column) REQUIRES(ctrl_run_mutex)
{
    return domains.get(domain, column);
}

// What the voicemail and the fax templates share.
void message_variables(int message, int account, int domain, email_variables& variables) REQUIRES(ctrl_run_mutex)
{
    const str from = messages.get(message, messages_col::from);
    str shown = from;
    if (account_mail_hooks.format_party) shown = account_mail_hooks.format_party(from, domain, str());
    variables[str("from")] = shown;
    variables[str("to")] = account_display_name(account);
    variables[str("dest")] = party_user_part(from);
    variables[str("caller_name")] = party_display_name(from);
    variables[str("cid")] = messages.get(message, messages_col::callid);
    using d = domains_col;
    for (const domains_col code : {d::code_return, d::code_dndd, d::code_dnde, d::code_vmd, d::code_vme, d::code_clrvm})
        variables[str(domains.name_of(code))] = domain_value(domain, code);
    variables[str("user")] = str(account, 1);
    variables[str("lang")] = get_user_web_language(account);
    set_email_source(domain, variables);
    variables[str("narrow")] = str("true");
}

// Renders the template; the text messages it carries go to the account's
// cell phones.
str render_message_mail(const char* template_name, int account, int domain, email_variables& variables,
                        email_headers& headers) REQUIRES(ctrl_run_mutex)
{
    const str name(template_name);
    str stamp;
    const str text =
        mail_lookup_hooks.get_web_file ? mail_lookup_hooks.get_web_file(name, stamp, domain, account) : str();
    const str html = render_email_template(text, variables, name, headers);
    send_sms_notifications(account, headers);
    return html;
}

// The file's name as the attachment shows it: the part after the first
// "/" up to the next, or the whole path.
str attachment_name(const str& path)
{
    const std::vector<str> parts = split_at(path, '/');
    return parts.size() < 2 || parts[1].empty() ? path : parts[1];
}

// One mail with the HTML and the file attached to each of the account's
// addresses; the number of mails queued.
int send_with_attachment(int account, int domain, const str& html, const str& path, const char* type,
                         email_headers& headers) REQUIRES(ctrl_run_mutex)
{
    set_email_header(str("Subject"), one_line(get_html_title(html)), headers, false);
    const str name = one_line(attachment_name(path));
    const str html_part = notice_html_base64(html);
    const str file_part = base64_encode(read_whole_file(path, true), 18);
    int queued = 0;
    for (const str& listed : split_at(get_extension_value(account, extensions_col::email_address), ';')) {
        const str item = listed.trim(str(" \t"));
        if (item.empty()) continue;
        const str boundary = mime_boundary();
        str body("This is a multi-part message in MIME format.\r\n\r\n");
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_content(body, str("text/html;charset=\"utf-8\""), html_part, true);
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_header(body, str("Content-Disposition"), str("attachment;filename=\"") + name + "\"");
        mime_add_content(body, str::sprintf(type, str::make_arg(name)), file_part, true);
        mime_end_boundary(body, boundary);
        set_email_header(str("Content-Type"), str("multipart/mixed;boundary=\"") + boundary + "\"", headers, true);
        if (send_domain_email(domain, item, body, headers)) queued++;
    }
    return queued;
}

// The service's answer to the request only tells whether it took the job.
// One it did not take is mailed now, without a transcript, rather than
// never.
void voice_to_text_reply(const str& context, const str&, const str&, int status, const str& body,
                         const http_headers&) REQUIRES(ctrl_run_mutex)
{
    if (log_enabled(log_category::APP, 7))
        log_add_message(log_category::APP, 7, 0, str::sprintf("Received code %d", str::make_arg(status)), body);
    if (status >= 200 && status <= 299) return;
    const int message = context.to_int();
    if (message > 0 && !messages.get(message, messages_col::user).empty()) send_voicemail_email(message, 404, str());
}

}  // namespace

str message_link_token(int account, int message, const str& expiry)
{
    const str data = str::sprintf("%s:%d:%s", str::make_arg(account_address(account)), str::make_arg(message),
                                  str::make_arg(expiry));
    return hex_encode(hmac_sha256(message_link_key(), data), false);
}

bool message_link_valid(int account, int message, const str& expiry, const str& token)
{
    const bool matches = equal_constant_time(message_link_token(account, message, expiry), token);
    return matches && atimestamp(expiry) > atimestamp::now();
}

str message_link(int account, int message, const str& expiry)
{
    return str::sprintf("%s/rest/user/%s/message/%d/%s/%s", str::make_arg(click_root(account_domain(account))),
                        str::make_arg(url_encode(account_address(account))), str::make_arg(message),
                        str::make_arg(expiry), str::make_arg(message_link_token(account, message, expiry)));
}

str parse_transcription(const str& body)
{
    str text;
    for (const str& item : split_at(body, '&')) {
        const std::vector<str> parts = split_at(item, '=');
        if (parts.size() >= 2 && parts[0] == "transcribed_text") text = form_to_lines(parts[1]);
    }
    return text;
}

void send_voicemail_to_text(int message)
{
    const int account = messages.get(message, messages_col::user).to_int();
    const str style = get_extension_value(account, extensions_col::email_vmail);
    if (style != "attach" && style != "plain") return;
    const int domain = account_domain(account);
    const str customer = registry_value(setting::voicecloud_custid);
    const str service = registry_value(setting::voicecloud_apiurl);
    const str key = registry_value(setting::voicecloud_devkey);
    // The service is used where the system administrator turned it on for
    // the domain; the empty default keeps it off.
    if (customer.empty() || service.empty() || key.empty() || domain_value(domain, domains_col::voice2text) != "true") {
        send_voicemail_email(message, 404, str());
        return;
    }
    atimestamp expires = atimestamp::now();
    expires.add_seconds(message_link_lifetime);
    const str link = message_link(account, message, expires.get_string());
    const str encoded = url_encode(link);
    const str url = service + "?action=sendfile&username=" + customer + "&devkey=" + key +
                    "&idtype=username&fileurl=" + encoded + "&filetype=wav&callerid=" +
                    url_encode(party_user_part(messages.get(message, messages_col::from))) +
                    "&metadata=" + url_encode(messages.get(message, messages_col::callid)) + "&customcallback=" + encoded;
    web_get_url(0, str(message, 1), url, voice_to_text_reply);
}

void send_voicemail_email(const str& context, const str&, const str&, int status, const str& body,
                          const http_headers&)
{
    send_voicemail_email(context.to_int(), status, body);
}

void send_voicemail_email(int message, int status, const str& body)
{
    const int account = messages.get(message, messages_col::user).to_int();
    if (account == 0) return;
    const str path = row_file(messages, message, messages_col::filename);
    const str style = get_extension_value(account, extensions_col::email_vmail);
    const str option = get_extension_value(account, extensions_col::vmail_option);
    const int domain = account_domain(account);
    email_variables variables;
    message_variables(message, account, domain, variables);
    variables[str("ext")] = account_name(account);
    variables[str("duration")] = messages.get(message, messages_col::duration);
    variables[str("vmail_style")] = style;
    variables[str("vmail_option")] = option;
    variables[str("dom-adr")] = domain_value(domain, domains_col::name);
    variables[str("dom-name")] = domain_value(domain, domains_col::display);
    // A domain without a display name is named by its address alone.
    variables[str("dom-named")] = str(variables[str("dom-name")].empty() ? "false" : "true");
    const str text = status >= 200 && status <= 299 ? parse_transcription(body) : str();
    variables[str("transscript")] = text.empty() ? str("false") : str("true");
    if (!text.empty()) variables[str("text")] = text;
    email_headers headers;
    const str html = render_message_mail("email_voicemail.htm", account, domain, variables, headers);
    bool queued = false;
    if (style == "attach") {
        queued = send_with_attachment(account, domain, html, path, "audio/wav;name=\"%s\"", headers) > 0;
    } else {
        const str mail_body = notice_email_body(html, headers);
        queued = static_cast<bool>(send_user_email(account, mail_body, headers));
    }
    // The message leaves the mailbox only once it went out by mail.
    if (!queued) return;
    if (option == "delete") {
        messages.remove(message);
        check_references(path);
        update_mwi(account);
    } else if (option == "read") {
        messages.set(message, messages_col::new_, str("false"), true);
        update_mwi(account);
    }
}

void send_fax_email(int message, int pages)
{
    const int account = messages.get(message, messages_col::user).to_int();
    if (account == 0) return;
    const str path = row_file(messages, message, messages_col::filename);
    const int domain = account_domain(account);
    email_variables variables;
    message_variables(message, account, domain, variables);
    variables[str("pages")] = str(pages, 1);
    email_headers headers;
    const str html = render_message_mail("email_fax.htm", account, domain, variables, headers);
    // A fax nobody was mailed stays in the mailbox, where the owner still
    // finds it.
    if (send_with_attachment(account, domain, html, path, "application/pdf;name=\"%s\"", headers) == 0) return;
    messages.remove(message);
    check_references(path);
    update_mwi(account);
}
