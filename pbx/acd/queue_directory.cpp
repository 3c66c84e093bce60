// The queue's phone directory: entries sorted by group and creation.
#include "pbx/acd/queue_directory.h"

#include <map>

#include "core/text/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_hooks.h"
#include "pbx/accounts/account_naming.h"

namespace {

str party_text(const str& party, int domain) REQUIRES(ctrl_run_mutex)
{
    return acd_hooks.format_party ? acd_hooks.format_party(party, domain, str()) : party;
}

}  // namespace

str acd_queue_phone_directory(int domain, int acd)
{
    const str connect_code = domains.get(domain, domains_col::code_connect);
    // Group digit ("1" ringing, "2" waiting, "3" connected), a blank and a
    // running number in creation order.
    std::map<str, str> entries;
    str counter("0000");
    for (int call : cobjs.select(cobjs_col::type, str("acd"), cobjs_col::iu, str(acd, 1))) {
        const str party = party_text(cobjs.get(call, cobjs_col::from), domain);
        const str state = cobjs.get(call, cobjs_col::is);
        str name = party;
        str telephone;
        const char* group = "2";
        if (state == "connected") {
            const int agent = cobjs.get(call, cobjs_col::ia).to_int();
            name = party + "/" + (agent != 0 ? account_name(agent) : str());
            group = "3";
        } else {
            if (state == "ringing") group = "1";
            if (!connect_code.empty()) telephone = connect_code + cobjs.get(call, cobjs_col::leg);
        }
        // Callers choose their display names: escaped, so that one caller
        // cannot break the document every phone of the list reads.
        entries[str(group) + " " + counter] = str::sprintf(
            "<DirectoryEntry>\r\n<Name>%m</Name>\r\n<Telephone>%m</Telephone>\r\n</DirectoryEntry>\r\n",
            str::make_arg(acd_printable(name)), str::make_arg(telephone));
        counter = increment_number(counter);
    }
    if (entries.empty()) return str();
    str body;
    for (const auto& [key, entry] : entries) body += entry;
    return str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><KvirIPPhoneDirectory>\r\n<Title>%m</Title>\r\n"
                        "<Prompt>%m</Prompt>\r\n%s</KvirIPPhoneDirectory>\r\n",
                        str::make_arg(account_display_name(acd)), str::make_arg(account_name(acd)),
                        str::make_arg(body));
}
