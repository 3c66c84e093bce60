// Notices to a domain's administrators, rendered from the e-mail templates.
#include "pbx/presence/account_mails.h"

#include "clients/email_sending.h"
#include "clients/email_template.h"
#include "clients/mail_lookups.h"
#include "core/text/encoding.h"
#include "core/text/text_utils.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"

str notice_email_body(const str& html, email_headers& headers)
{
    set_email_header(str("Content-Type"), str("text/html;charset=\"utf-8\""), headers, true);
    set_email_header(str("Content-Transfer-Encoding"), str("base64"), headers, true);
    set_email_header(str("Subject"), get_html_title(html), headers, false);
    return base64_encode(utf8_to_char_refs(html), 18);
}

void send_domain_blacklist_email(int, const str& number, int domain)
{
    const str address = domains.get(domain, str("email_cdr"));
    if (address.empty() || domains.get(domain, str("email_dom_black_call")) == "false") return;
    const str display = domains.get(domain, str("display"));
    email_variables variables;
    variables[str("help")] = registry_value(setting::app_help);
    variables[str("num")] = number;
    variables[str("domain")] = display;
    variables[str("lang")] = get_domain_web_language(domain);
    variables[str("narrow")] = str("true");
    set_email_source(domain, variables);
    const str name("email_dom_black_call.htm");
    str stamp;
    const str text = mail_lookup_hooks.get_web_file ? mail_lookup_hooks.get_web_file(name, stamp, domain, 0) : str();
    email_headers headers;
    const str html = render_email_template(text, variables, name, headers);
    send_domain_email(domain, address, notice_email_body(html, headers), headers);
    log_add_with_domain(log_category::EMAIL, 8, domain,
                        str::sprintf("Sent call dropped due to blacklisted number email for domain %s",
                                     str::make_arg(display)));
}
