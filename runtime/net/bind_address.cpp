// Bind addresses from the port lists of the settings, shared by the SIP and
// the web listeners.
#include "runtime/net/bind_address.h"

#include "core/string/str.h"
#include "runtime/net/local_interfaces.h"

void bind_addresses(const str& port_list, std::vector<str>& result)
{
    for (int i = 0;; i++) {
        const str entry = port_list.field(i, ' ');
        if (entry.empty()) break;
        str host;
        str port;
        const int open_bracket = entry.find("[");
        int search_from = 0;
        if (open_bracket >= 0) {
            const int close_bracket = entry.midstr(open_bracket + 1).find("]");
            const int close_at = close_bracket < 0 ? entry.length() : open_bracket + 1 + close_bracket;
            host = entry.midstr(open_bracket + 1, close_at - open_bracket - 1);
            search_from = close_at;
        }
        const int colon_offset = entry.midstr(search_from).find(":");
        if (open_bracket < 0) host = colon_offset < 0 ? entry : entry.leftstr(colon_offset);
        if (colon_offset >= 0) port = entry.midstr(search_from + colon_offset + 1);
        host = host.trim(whitespace_str);
        port = port.trim(whitespace_str);
        if (port.empty()) {
            if (ipv4_enabled) result.push_back(str("0.0.0.0/") + entry);
            if (ipv6_enabled) result.push_back(str("[::]/") + entry);
        } else {
            result.push_back(host + "/" + port);
        }
    }
}
