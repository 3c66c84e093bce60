// Reading and evaluating LDAP search filters.
#include "web/ldap/ldap_filter.h"

#include <cstring>

#include "server/ber.h"

namespace {

void say(void (*log_line)(int, const str&), int level, const str& text)
{
    if (log_line) log_line(level, text);
}

ldap_filter comparison_of(ldap_match match, const str& content)
{
    const auto items = ldap_elements(content);
    ldap_filter filter;
    filter.kind = ldap_filter::comparison;
    filter.match = match;
    if (items.size() > 0) filter.attribute = items[0].second;
    if (items.size() > 1) filter.assertion = items[1].second.to_lower();
    return filter;
}

ldap_filter substrings_of(const str& content, void (*log_line)(int, const str&))
{
    const auto items = ldap_elements(content);
    ldap_filter filter;
    if (items.size() < 2) return filter;
    // Only the first component counts: "(sn=smi*th)" is read as "(sn=smi*)".
    const auto components = ldap_elements(items[1].second);
    if (components.empty()) return filter;
    const int kind = components[0].first & 0x1F;
    if (kind > 2) {
        say(log_line, 3, str::sprintf("LDAP substring request %d", str::make_arg(kind)));
        return filter;
    }
    if (components[0].second.empty()) return filter;
    filter.kind = ldap_filter::comparison;
    filter.match = kind == 0 ? ldap_match::prefix : kind == 1 ? ldap_match::substring : ldap_match::suffix;
    filter.attribute = items[0].second;
    filter.assertion = components[0].second.to_lower();
    return filter;
}

ldap_filter read_part(unsigned char tag, const str& content, void (*log_line)(int, const str&), int depth,
                      bool& too_deep);

}  // namespace

std::vector<std::pair<unsigned char, str>> ldap_elements(const str& content)
{
    std::vector<std::pair<unsigned char, str>> found;
    int at = 0;
    ber_element element;
    while (ber_read_ldap(content, at, content.length(), element) == ber_outcome::complete) {
        found.emplace_back(element.tag, content.midstr(element.content, element.content_length));
        at = element.end();
    }
    return found;
}

bool ldap_compare(ldap_match kind, const str& value, const str& assertion)
{
    return ldap_compare_lowered(kind, value.to_lower(), assertion.to_lower());
}

bool ldap_compare_lowered(ldap_match kind, const str& value, const str& assertion)
{
    const int lv = value.length();
    const int la = assertion.length();
    const unsigned char* v = value.peek_bytes();
    const unsigned char* a = assertion.peek_bytes();
    switch (kind) {
    case ldap_match::prefix:
        return la <= lv && (la == 0 || std::memcmp(v, a, size_t(la)) == 0);
    case ldap_match::suffix:
        return la <= lv && (la == 0 || std::memcmp(v + lv - la, a, size_t(la)) == 0);
    case ldap_match::substring:
        return value.find(assertion) >= 0;
    case ldap_match::equality:
        return value == assertion;
    case ldap_match::greater_or_equal:
        return !(value < assertion);
    case ldap_match::less_or_equal:
        return !(assertion < value);
    case ldap_match::presence:
        return lv > 0;
    }
    return false;
}

ldap_filter ldap_read_filter(unsigned char tag, const str& content, void (*log_line)(int, const str&))
{
    bool too_deep = false;
    ldap_filter filter = read_part(tag, content, log_line, 0, too_deep);
    // Cut off anywhere, the filter as a whole matches nothing: a negation
    // above the cut must not turn it into a match.
    if (too_deep) return ldap_filter();
    return filter;
}

namespace {

ldap_filter read_part(unsigned char tag, const str& content, void (*log_line)(int, const str&), int depth,
                      bool& too_deep)
{
    const int kind = tag & 0x1F;
    ldap_filter filter;
    switch (kind) {
    case 0:
    case 1:
    case 2: {
        if (depth >= max_filter_depth) {
            too_deep = true;
            return filter;
        }
        filter.kind = kind == 0 ? ldap_filter::all_of : kind == 1 ? ldap_filter::any_of : ldap_filter::negation;
        for (const auto& [part_tag, part] : ldap_elements(content)) {
            filter.parts.push_back(read_part(part_tag, part, log_line, depth + 1, too_deep));
            if (too_deep) return filter;
            if (kind == 2) break;
        }
        // A negation of nothing is no filter: it matches nothing.
        if (kind == 2 && filter.parts.empty()) filter.kind = ldap_filter::never;
        return filter;
    }
    case 3:
        return comparison_of(ldap_match::equality, content);
    case 4:
        return substrings_of(content, log_line);
    case 5:
        return comparison_of(ldap_match::greater_or_equal, content);
    case 6:
        return comparison_of(ldap_match::less_or_equal, content);
    case 7:
        filter.kind = ldap_filter::comparison;
        filter.match = ldap_match::presence;
        filter.attribute = content;
        return filter;
    default:
        say(log_line, 3, str::sprintf("Received LDAP request type %d", str::make_arg(kind)));
        return filter;
    }
}

}  // namespace

bool ldap_filter_match(const ldap_filter& filter, ldap_attribute_reader reader, const void* hit)
{
    switch (filter.kind) {
    case ldap_filter::all_of:
        for (const ldap_filter& part : filter.parts)
            if (!ldap_filter_match(part, reader, hit)) return false;
        return true;
    case ldap_filter::any_of:
        for (const ldap_filter& part : filter.parts)
            if (ldap_filter_match(part, reader, hit)) return true;
        return false;
    case ldap_filter::negation:
        return !ldap_filter_match(filter.parts.front(), reader, hit);
    case ldap_filter::comparison: {
        str value;
        if (!reader(hit, filter, value)) return false;
        return ldap_compare_lowered(filter.match, value, filter.assertion);
    }
    case ldap_filter::never:
        return false;
    }
    return false;
}
