// File-name checks and plug-and-play pattern matches of requested paths.
#include "prov/pnp_paths.h"

namespace {

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

}  // namespace

std::multimap<int, str>& pnp_file_prefixes = *new std::multimap<int, str>;
std::set<str>& pnp_user_agents = *new std::set<str>;

bool is_safe_file_name(const str& name)
{
    const str trimmed = name.trim(str(" \t\r\n"));
    if (trimmed.empty()) return false;
    if (!trimmed.field(1, ':').empty()) return false;
    const char first = trimmed[0];
    if (first == '/' || first == '\\' || first == '.') return false;
    return trimmed.find("..") < 0;
}

bool match_pnp_pattern(const str& name, const str& pattern, str& matched)
{
    matched.clear();
    if (name.length() != pattern.length()) return false;
    for (int i = 0; i < name.length(); i++) {
        const char c = name[i];
        const char p = pattern[i];
        if (p == '#') {
            if (!is_hex_digit(c)) return false;
        } else if (p == '?') {
            matched += c;
        } else if (upper(c) != upper(p)) {
            return false;
        }
    }
    return true;
}

int pnp_file_prefixes_size()
{
    return int(pnp_file_prefixes.size());
}

int pnp_user_agents_size()
{
    return int(pnp_user_agents.size());
}
