// The queue's daily report mail.
#include "pbx/acd/queue_email.h"

#include <map>

#include "clients/email_address.h"
#include "clients/email_sending.h"
#include "clients/email_template.h"
#include "clients/mail_lookups.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_hooks.h"
#include "pbx/acd/acd_report.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"

namespace {

// The template's variables: the report of the day that just ended, the
// queue's name and how the calls travel.
email_variables report_variables(int queue, int domain, const str& form) REQUIRES(ctrl_run_mutex)
{
    std::map<str, str> report;
    acd_cdr_report(queue, report, true, true, form);
    email_variables variables(report.begin(), report.end());
    variables[str("lang")] = get_domain_web_language(domain);
    str name = acds.get(acd_settings_row(queue), acds_col::display);
    if (name.empty()) name = account_name(queue);
    variables[str("name")] = name;
    variables[str("inline")] = str(form == "html" || form == "txt" ? "false" : "true");
    set_email_source(domain, variables);
    return variables;
}

// Body and second part as two Base64 parts of a multipart/mixed message.
str two_part_body(const str& first, const char* first_type, const str& second, const char* second_type,
                  email_headers& headers)
{
    const str boundary = mime_boundary();
    set_email_header(str("Content-Type"), str::sprintf("multipart/mixed;boundary=\"%s\"", str::make_arg(boundary)),
                     headers, true);
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    const std::pair<const str*, const char*> parts[] = {{&first, first_type}, {&second, second_type}};
    for (const auto& [content, type] : parts) {
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_content(body, str(type), base64_encode(*content, 18), true);
    }
    mime_end_boundary(body, boundary);
    return body;
}

// CR and LF become blanks: a subject is one header line.
str one_line(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++) out += (text[i] == '\r' || text[i] == '\n') ? ' ' : text[i];
    return out;
}

}  // namespace

void send_queue_email(int queue, const str& recipients, const str& form)
{
    if (recipients.empty()) return;
    const int domain = account_domain(queue);
    email_variables variables = report_variables(queue, domain, form);
    str stamp;
    const str text = mail_lookup_hooks.get_web_file
                         ? mail_lookup_hooks.get_web_file(str(queue_email_template), stamp, domain, 0)
                         : str();
    email_headers headers;
    const str body = render_email_template(text, variables, str(queue_email_template), headers);
    // The template's text copies go to the queue's cell numbers; the rest
    // of the list is the mail's header.
    if (acd_hooks.send_sms_notifications) acd_hooks.send_sms_notifications(queue, headers);
    str subject = get_html_title(body);
    const str display = domains.get(domain, domains_col::display);
    if (!display.empty()) subject = str::sprintf("%s: %s", str::make_arg(display), str::make_arg(subject));

    const bool two_parts = form == "html" || form == "txt";
    str message;
    str sender;
    if (two_parts) {
        // The report mails go from the installation's own sender, the
        // system's name before the subject.
        sender = normalize_email_address(registry_value(setting::email_from));
        if (sender.empty()) {
            call_log(log_category::EMAIL, 8, domain, str("No from address for sending text email"));
            return;
        }
        const str system_name = registry_value(setting::sys_name);
        if (!system_name.empty()) subject = str::sprintf("%s: %s", str::make_arg(system_name), str::make_arg(subject));
        const str calls = variables[str("calls")];
        message = form == "html"
                      ? two_part_body(body, "text/html;charset=\"utf-8\"",
                                      str::sprintf("<html>\r\n<table>\r\n%s</table>\r\n</html>\r\n",
                                                   str::make_arg(calls)),
                                      "text/html;charset=\"utf-8\"", headers)
                      : two_part_body(body, "text/html;charset=\"utf-8\"", calls, "text/plain", headers);
    } else {
        set_email_header(str("Content-Type"), str("text/html;charset=\"utf-8\""), headers, true);
        set_email_header(str("Content-Transfer-Encoding"), str("base64"), headers, true);
        message = base64_encode(body, 18);
    }
    set_email_header(str("Subject"), one_line(subject), headers, true);

    for (int n = 0;; n++) {
        const str item = recipients.word(n, str(";"));
        if (item.empty()) break;
        call_log(log_category::EMAIL, 6, domain, str::sprintf("Sending queue email to %s", str::make_arg(item)));
        if (!two_parts) {
            send_domain_email(domain, item, message, headers);
            continue;
        }
        str name, address;
        if (!parse_email_address(normalize_email_address(item), name, address)) continue;
        send_email(domain, sender, format_email_address(name, address), message, headers);
    }
}

void send_acd_cdr_email(int domain, int account, const str& address, bool at_midnight, const str& form)
{
    (void)domain;  // a queue's report goes out for the queue's own domain
    if (account == 0) return;
    if (at_midnight && !users.get(account, users_col::cdr_time).empty()) return;
    if (is_acd(account)) send_queue_email(account, address, form);
}
