// A domain's log level text; see domain_log_levels.h.
#include "web/pages/domain_log_levels.h"

#include <algorithm>

#include "runtime/log/log.h"

namespace {

struct named_category {
    const char* name;
    int category;
};

// PACKETS, DNS and BILL have no name: a domain's text leaves them as they
// are, but for PACKETS, which is always 5 (below).
constexpr named_category named_categories[] = {
    {"general", log_category::GENERAL}, {"sip", log_category::SIP},
    {"media", log_category::MEDIA},     {"app", log_category::APP},
    {"email", log_category::EMAIL},     {"webserver", log_category::WEBSERVER},
    {"register", log_category::REGISTER}, {"snmp", log_category::SNMP},
    {"trunk", log_category::TRUNK},     {"soap", log_category::SOAP},
    {"tftp", log_category::PROV},       {"webclient", log_category::WEBCLIENT},
    {"pstn", log_category::PSTN},       {"tls", log_category::TLS},
    {"ldap", log_category::LDAP},       {"config", log_category::CONFIG},
    {"lync", log_category::LYNC},
};

// Name and value of one item: leading "=" skipped, a run of "=" separates.
void split_item(const str& item, str& name, str& value)
{
    int begin = 0;
    while (begin < item.length() && item[begin] == '=') begin++;
    int end = begin;
    while (end < item.length() && item[end] != '=') end++;
    name = item.midstr(begin, end - begin);
    while (end < item.length() && item[end] == '=') end++;
    value = item.midstr(end);
}

}  // namespace

void set_domain_log_levels(int domain, const str& text)
{
    // The log functions read domain 0 as the system's log, which no domain's
    // text may change.
    if (domain < 1) return;
    // As in the system log, the SIP messages shown are chosen by the system's
    // switches of the packet log, not by a level: a domain whose log keeps
    // lines sees the messages of its own registrations and calls.
    set_domain_log_level(domain, log_category::PACKETS, str("5"));
    const str blank(" ");
    for (int i = 0;; i++) {
        const str item = text.word(i, blank);
        if (item.empty()) break;
        str name, value;
        split_item(item, name, value);
        if (name == "length") {
            // A negative length would keep every line: the bound holds both ways.
            set_domain_log_length(domain, std::clamp(value.to_int(), 0, max_domain_log_length));
            continue;
        }
        for (const named_category& entry : named_categories) {
            if (name == entry.name) {
                set_domain_log_level(domain, entry.category, value);
                break;
            }
        }
    }
}
