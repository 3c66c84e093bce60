// An extension's status to its web clients, its owner and an outside
// application.
#include "pbx/presence/extension_status.h"

#include <cstdint>

#include "clients/email_sending.h"
#include "clients/email_template.h"
#include "clients/http_text.h"
#include "clients/mail_lookups.h"
#include "core/string/html_text.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/attendant/attendant.h"
#include "pbx/presence/account_mails.h"
#include "pbx/presence/state_pushes.h"
#include "pbx/voicemail/message_store.h"
#include "pbx/voicemail/sms_notices.h"
#include "runtime/clock/timestamp.h"
#include "runtime/settings/settings.h"

namespace {

// Whole seconds until the expiry, rounded to the nearest; 0 for a binding
// without one.
int64_t seconds_left(const str& date, const rtimestamp& now)
{
    if (date.empty()) return 0;
    const int64_t ns = rtimestamp(date).ns_since(now);
    return ns >= 0 ? (ns + 500000000) / 1000000000 : -((-ns + 500000000) / 1000000000);
}

}  // namespace

void extension_status_done(const str&, const str&, const str&, int, const str&, const http_headers&) {}

namespace {

// The status as the template and the JSON document name it; the JSON list
// of bindings in json_list.
email_variables status_variables(int account, str& json_list) REQUIRES(ctrl_run_mutex)
{
    const int domain = account_domain(account);
    message_counts counts;
    count_messages(account, counts);
    const std::set<int> bindings = account_registrations(account, str());

    email_variables variables;
    variables[str("name")] = account_name(account);
    using e = extensions_col;
    for (const extensions_col column : {e::dnd, e::cfr, e::cfa, e::cfd, e::cfb, e::cfn, e::call_redial, e::call_return})
        variables[str(extensions.name_of(column))] = get_extension_value(account, column);
    variables[str("mb_timeout")] = mailbox_enabled(account) ? str(get_mailbox_timeout(account), 1) : str();
    variables[str("cfn_timeout")] = str(get_cfn_timeout(account), 1);
    variables[str("registrations")] = str(int(bindings.size()), 1);
    variables[str("messages")] =
        str::sprintf("%d/%d", str::make_arg(counts.new_messages), str::make_arg(counts.saved));
    variables[str("user")] = str(account, 1);
    variables[str("lang")] = get_user_web_language(account);
    set_email_source(domain, variables);
    variables[str("narrow")] = str("true");

    // The phone's own texts (address, user agent, contact) are outside
    // input: converted before they reach the HTML table or the JSON list.
    str table_rows;
    const rtimestamp now = rtimestamp::now();
    for (int row : bindings) {
        const str date = registrations.get(row, registrations_col::date);
        const int64_t left = seconds_left(date, now);
        if ((!date.empty() && left <= 0) || !registrations.get(row, registrations_col::event).empty()) continue;
        const str address = text_to_html(registrations.get(row, registrations_col::adr));
        const str agent = text_to_html(registrations.get(row, registrations_col::user_agent));
        const str contact = text_to_html(registrations.get(row, registrations_col::contact));
        table_rows += str::sprintf("<tr><td>%s</td><td>%s</td><td>%d</td></tr>\r\n", str::make_arg(address),
                                   str::make_arg(agent), str::make_arg(int(left)));
        if (!json_list.empty()) json_list += ",\r\n";
        json_list += str::sprintf("{ \"contact\": %j, \"address\": %j, \"ua\": %j }", str::make_arg(contact),
                                  str::make_arg(address), str::make_arg(agent));
    }
    variables[str("regtable")] = table_rows;
    return variables;
}

str status_json(int account, email_variables& variables, const str& json_list) REQUIRES(ctrl_run_mutex)
{
    auto v = [&](const char* key) { return str::make_arg(variables[str(key)]); };
    return str::sprintf(
        "{\r\n\"action\": \"extension-status\",\r\n\"user\": %j,\r\n\"domain\": %j,\r\n\"dnd\": %j,\r\n"
        "\"cfr\": %j,\r\n\"cfa\": %j,\r\n\"cfd\": %j,\r\n\"cfb\": %j,\r\n\"cfn\": %j,\r\n\"mb_timeout\": %j,\r\n"
        "\"cfn_timeout\": %j,\r\n\"call_redial\": %j,\r\n\"call_return\": %j,\r\n\"registrations\": %j,\r\n"
        "\"messages\": %j,\r\n\"user\": %j,\r\n\"lang\": %j,\r\n\"regtable\": [ %s ]\r\n}\r\n",
        v("name"), str::make_arg(domain_name(account_domain(account))), v("dnd"), v("cfr"), v("cfa"), v("cfd"),
        v("cfb"), v("cfn"), v("mb_timeout"), v("cfn_timeout"), v("call_redial"), v("call_return"),
        v("registrations"), v("messages"), v("user"), v("lang"), str::make_arg(json_list));
}

}  // namespace

str extension_status_json(int account, str* rows)
{
    str json_list;
    email_variables variables = status_variables(account, json_list);
    if (rows) *rows = variables[str("regtable")];
    return status_json(account, variables, json_list);
}

void send_extension_status(int account, bool with_email)
{
    const int domain = account_domain(account);
    push_user_state(account, domain);

    // A registration comes here too: the status is gathered and the mail
    // template read only when a mail, a text or a POST will carry them.
    const str mode = get_extension_value(account, extensions_col::email_status);
    const bool mail = with_email && mode != "false" && !get_extension_value(account, extensions_col::email_address).empty();
    const bool texts = mode != "false" && mode != "email" && sms_notices_reach(account);
    const str url = registry_value(setting::extension_status_url);
    if (url.empty() && !mail && !texts) return;

    str json_list;
    email_variables variables = status_variables(account, json_list);
    if (mail || texts) {
        const str name("email_extstatus.htm");
        str stamp;
        const str text =
            mail_lookup_hooks.get_web_file ? mail_lookup_hooks.get_web_file(name, stamp, domain, account) : str();
        email_headers headers;
        const str html = render_email_template(text, variables, name, headers);
        if (texts) send_sms_notifications(account, headers);
        if (mail) send_user_email(account, notice_email_body(html, headers), headers);
    }

    if (url.empty()) return;
    str scheme;
    str host;
    str path;
    split_url(url, scheme, host, path);
    send_web_request(domain, str(), scheme, host, path, str("POST"), status_json(account, variables, json_list),
                     str("Content-Type: application/json\r\n"), extension_status_done);
}
