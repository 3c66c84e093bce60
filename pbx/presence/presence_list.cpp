// The list NOTIFY: a multipart/related body whose one part, the start
// part, is the RLMI document. The members' states follow as ordinary
// presence NOTIFYs on the same subscription.
#include "pbx/presence/presence_list.h"

#include "core/pattern/number_pattern.h"
#include "core/string/xml_escape.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/presence/event_delivery.h"

void presence_list_resources(int domain, int watcher, std::map<str, int>& resources, extensions_col column)
{
    const std::list<str> patterns = split_list(get_extension_value(watcher, column), ' ');
    if (patterns.empty()) return;
    for (int account : select_accounts(users_col::domain, str(domain, 1))) {
        if (account == watcher || users.get(account, users_col::type) != "extensions") continue;
        const str name = account_name(account);
        bool matched = false;
        for (const str& pattern : patterns)
            if (match_pattern(name, pattern)) {
                matched = true;
                break;
            }
        if (matched && dialog_subscribe_allowed(account, watcher)) resources[name] = account;
    }
}

void add_regidx_row(int account, const str& subscription, const str& event)
{
    const int row = regidx.add(false);
    regidx.set(row, regidx_col::user, str(account, 1), false);
    regidx.set(row, regidx_col::reg, subscription, false);
    regidx.set(row, regidx_col::event, event, false);
}

void send_presence_list(int watcher, int subscription)
{
    const str reg(subscription, 0);
    regidx.remove_where(regidx_col::reg, reg);
    std::map<str, int> resources;
    presence_list_resources(account_domain(watcher), watcher, resources, extensions_col::presence);
    const str list_uri = account_sip_uri(watcher, 0);
    // The URIs come from account and domain names, whose user part
    // account_sip_uri escapes as URIs require; they are escaped for XML
    // as well, so that no name can end the attribute.
    const str uri_xml = xml_escape(list_uri);
    str body = str::sprintf(
        "--break\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <%s>\r\n"
        "Content-Type: application/rlmi+xml;charset=\"UTF-8\"\r\n\r\n",
        str::make_arg(list_uri));
    body += str::sprintf(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><list xmlns=\"urn:ietf:params:xml:ns:rlmi\" uri=\"%s\" "
        "version=\"1\" fullState=\"true\">",
        str::make_arg(uri_xml));
    for (const auto& [name, account] : resources) {
        add_regidx_row(account, reg, str("presence"));
        body += str::sprintf("<resource uri=\"%s\"><name>%s</name></resource>",
                             str::make_arg(xml_escape(account_sip_uri(account, 0))),
                             str::make_arg(xml_escape(account_display_name(account))));
    }
    body += "</list>\r\n--break--\r\n";
    const str content_type = str::sprintf(
        "multipart/related;type=\"application/rlmi+xml\"; start=\"<%s>\"; boundary=\"break\"",
        str::make_arg(list_uri));
    send_event_notify(watcher, subscription, str("presence"), content_type, body);
}
