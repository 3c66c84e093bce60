// The kept log lines a viewer is shown; see shown_log.h.
#include "web/server/shown_log.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "db/schema.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"

namespace {

// What the reader may not see, read from the tables before log_mutex is
// taken: the domains and their names in lower case.
struct out_of_reach {
    std::set<int> domains;
    std::vector<str> names;

    bool empty() const { return domains.empty(); }
};

out_of_reach domains_out_of_reach(const domain_reader& reader) REQUIRES(ctrl_run_mutex)
{
    out_of_reach out;
    for (int domain = domains.first(); domain != 0; domain = domains.next(domain)) {
        if (reader.reaches_domain(domain)) continue;
        out.domains.insert(domain);
        const str name = domains.get(domain, domains_col::name);
        if (!name.empty()) out.names.push_back(name.to_lower());
        for (int alias : domain_alias.select(domain_alias_col::domain, str(domain, 1))) {
            const str alias_name = domain_alias.get(alias, domain_alias_col::name);
            if (!alias_name.empty()) out.names.push_back(alias_name.to_lower());
        }
    }
    return out;
}

std::string_view view_of(const str& text)
{
    return std::string_view(reinterpret_cast<const char*>(text.peek_bytes()), size_t(text.length()));
}

bool name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Whether the lower-case text names the host: an occurrence that no longer
// name goes on from (a label before it is a host of that domain too, and
// is named as well; "fourth.example.test.org" is another domain).
bool names_host(std::string_view text, std::string_view host)
{
    for (size_t at = text.find(host); at != std::string_view::npos; at = text.find(host, at + 1)) {
        if (at > 0 && name_char(text[at - 1])) continue;
        const size_t end = at + host.size();
        if (end < text.size() && name_char(text[end])) continue;
        if (end + 1 < text.size() && text[end] == '.' && name_char(text[end + 1])) continue;
        return true;
    }
    return false;
}

bool names_any(const str& text, const std::vector<str>& names)
{
    if (text.empty()) return false;
    const str lower = text.to_lower();
    for (const str& name : names)
        if (names_host(view_of(lower), view_of(name))) return true;
    return false;
}

bool left_out(const log_domain::log_entry& entry, const out_of_reach& out)
{
    if (out.empty()) return false;
    if (entry.domain > 0 && out.domains.count(entry.domain) != 0) return true;
    return names_any(entry.text, out.names) || names_any(entry.tag, out.names);
}

}  // namespace

std::vector<log_domain::log_entry> shown_log_entries(const domain_reader& reader, int domain)
{
    if (domain > 0 && !reader.reaches_domain(domain)) return {};
    const out_of_reach out = domains_out_of_reach(reader);
    std::vector<log_domain::log_entry> entries;
    {
        // Copied under the lock and judged after it, so that threads
        // writing log lines wait only for the copy.
        mutex_guard guard(log_mutex);
        const log_domain& source = domain > 0 ? get_domain_log(domain) : get_system_log();
        entries.assign(source.entries.begin(), source.entries.end());
    }
    std::erase_if(entries, [&out](const log_domain::log_entry& entry) { return left_out(entry, out); });
    return entries;
}

void clear_shown_log(const domain_reader& reader, int domain)
{
    if (domain > 0 && !reader.reaches_domain(domain)) return;
    const out_of_reach out = domains_out_of_reach(reader);
    if (out.empty()) {
        clear_log(domain > 0 ? domain : 0);
        return;
    }
    mutex_guard guard(log_mutex);
    log_domain& source = domain > 0 ? get_domain_log(domain) : get_system_log();
    std::erase_if(source.entries, [&out](const log_domain::log_entry& entry) { return !left_out(entry, out); });
}
