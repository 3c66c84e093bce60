// The state document: messages from "messages", calls from "cdre", accounts
// from "users" with their state members.
#include "pbx/presence/extension_state.h"

#include <iterator>
#include <set>
#include <vector>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/cdr/record_text.h"
#include "pbx/presence/account_state.h"
#include "pbx/presence/state_pushes.h"
#include "runtime/locale/date_text.h"
#include "runtime/locale/display_times.h"

namespace {

const char* const extension_information_namespace = "urn:vantrel:params:xml:ns:extension-information";

str messages_section(int account, int domain, bool json) REQUIRES(ctrl_run_mutex)
{
    const str to = account_from(account, str());
    const str retrieve_code = domains.get(domain, domains_col::code_readvm);
    str section = json ? str(",\r\n\"messages\": [") : str(" <messages>\r\n");
    bool first = true;
    for (int row : messages.select(messages_col::user, str(account, 1))) {
        if (messages.get(row, messages_col::type) != "vmail") continue;
        const str timestamp = http_date(record_seconds(messages.get(row, messages_col::start)));
        const str from = record_party_text(messages.get(row, messages_col::from), domain);
        const str duration = format_duration(messages.get(row, messages_col::duration));
        const str is_new = messages.get(row, messages_col::new_);
        const str attribute = messages.get(row, messages_col::urgent);
        const str retrieve = retrieve_code.empty() ? str() : retrieve_code + str(row, 1);
        if (json) {
            if (!first) section += ",\r\n";
            section += str::sprintf(
                "{\"timestamp\":%j,\"from\":%j,\"to\":%j,\"duration\":%j,\"new\":%j,\"attribute\":%j,\"retrieve\":%j}",
                str::make_arg(timestamp), str::make_arg(from), str::make_arg(to), str::make_arg(duration),
                str::make_arg(is_new), str::make_arg(attribute), str::make_arg(retrieve));
        } else {
            section += str::sprintf("  <message>\r\n   <timestamp>%m</timestamp>\r\n   <from>%m</from>\r\n"
                                    "   <to>%m</to>\r\n   <duration>%m</duration>\r\n   <new>%m</new>\r\n"
                                    "   <attribute>%m</attribute>\r\n   <retrieve>%m</retrieve>\r\n  </message>\r\n",
                                    str::make_arg(timestamp), str::make_arg(without_control_bytes(from)),
                                    str::make_arg(without_control_bytes(to)), str::make_arg(duration),
                                    str::make_arg(is_new), str::make_arg(attribute),
                                    str::make_arg(retrieve));
        }
        first = false;
    }
    return section + (json ? "]" : " </messages>\r\n");
}

str calls_section(int account, bool json) REQUIRES(ctrl_run_mutex)
{
    const std::set<int> all = cdre.select(cdre_col::u, str(account, 1));
    // The latest records, oldest first.
    auto from = all.begin();
    if (all.size() > size_t(max_state_calls)) std::advance(from, all.size() - max_state_calls);
    str section = json ? str(",\r\n\"calls\": [") : str(" <calls>\r\n");
    bool first = true;
    for (auto it = from; it != all.end(); ++it) {
        const int row = *it;
        const str timestamp = http_date(record_seconds(cdre.get(row, cdre_col::s)));
        const str connect = cdre.get(row, cdre_col::c);
        const str duration =
            connect.empty() ? str() : str(int(record_seconds(cdre.get(row, cdre_col::e)) - record_seconds(connect)), 1);
        const str caller = cdre.get(row, cdre_col::f);
        const str called = cdre.get(row, cdre_col::t);
        const str direction = cdre.get(row, cdre_col::o);
        if (json) {
            if (!first) section += ",\r\n";
            section += str::sprintf("{\"timestamp\":%j,\"from\":%j,\"to\":%j,\"direction\":%j,\"duration\":%j}",
                                    str::make_arg(timestamp), str::make_arg(caller), str::make_arg(called),
                                    str::make_arg(direction), str::make_arg(duration));
        } else {
            section += str::sprintf("  <call>\r\n   <timestamp>%m</timestamp>\r\n   <from>%m</from>\r\n"
                                    "   <to>%m</to>\r\n   <direction>%m</direction>\r\n   <duration>%m</duration>\r\n"
                                    "  </call>\r\n",
                                    str::make_arg(timestamp), str::make_arg(without_control_bytes(caller)),
                                    str::make_arg(without_control_bytes(called)),
                                    str::make_arg(direction), str::make_arg(duration));
        }
        first = false;
    }
    return section + (json ? "]" : " </calls>\r\n");
}

str accounts_section(int account, int domain, bool json) REQUIRES(ctrl_run_mutex)
{
    std::set<str> online;
    if (state_push_hooks.websocket_clients)
        for (const websocket_client& client : state_push_hooks.websocket_clients())
            if (client.domain == domain) online.insert(account_name(client.user));
    str section = json ? str(",\r\n\"accounts\": [") : str(" <accounts>\r\n");
    bool first = true;
    for (int listed : select_accounts(users_col::domain, str(domain, 1))) {
        if (!dialog_subscribe_allowed(listed, account)) continue;
        const str name = account_name(listed);
        const str display = account_display_name(listed);
        const str type = users.get(listed, users_col::type);
        const bool extension = type == "extensions";
        const str tag = extension ? get_extension_value(listed, extensions_col::tagline) : str();
        if (json) {
            if (!first) section += ",\r\n";
            section += str::sprintf("{\"account\":%j,\"type\":%j,\"name\":%j,\"chatstatus\":%j", str::make_arg(name),
                                    str::make_arg(type), str::make_arg(display),
                                    str::make_arg(str(online.count(name) != 0 ? "online" : "offline")));
            if (extension) section += str::sprintf(",\"tag\":%j", str::make_arg(tag));
            section += account_state(listed, true) + "}";
        } else {
            section += str::sprintf("<account-state name=\"%m\">\r\n<type>%m</type>\r\n<name>%m</name>\r\n",
                                    str::make_arg(name), str::make_arg(type), str::make_arg(display));
            if (extension) section += str::sprintf("<tag>%m</tag>\r\n", str::make_arg(tag));
            section += account_state(listed, false) + "</account-state>\r\n";
        }
        first = false;
    }
    return section + (json ? "]" : " </accounts>\r\n");
}

}  // namespace

str extension_state_body(int account, bool with_messages, bool with_calls, bool with_accounts, bool json, int viewer)
{
    str document = json ? str("{ \"action\": \"domain-state\"")
                        : str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                       "<extension-information xmlns=\"%S\">\r\n",
                                       str::make_arg(extension_information_namespace));
    const int domain = account_domain(account);
    if (with_messages) document += messages_section(account, domain, json);
    if (with_calls) document += calls_section(account, json);
    if (with_accounts) document += accounts_section(viewer != 0 ? viewer : account, domain, json);
    return document + (json ? "}" : "</extension-information>\r\n");
}
