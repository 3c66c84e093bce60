// The one rule by which a permission list holds an account. Each entry is
// tried in order: "*", then a range when both of its ends and the name are
// integers, then the entry as a pattern (a plain name matches itself).
#include "pbx/conference/account_lists.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "core/pattern/number_pattern.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"

namespace {

bool is_separator(char byte)
{
    // A list stored from a text area may hold line breaks between entries.
    return byte == ' ' || byte == '\r' || byte == '\n';
}

std::vector<str> list_entries(const str& list)
{
    std::vector<str> entries;
    const int length = list.length();
    int start = 0;
    while (start < length) {
        while (start < length && is_separator(list[start])) ++start;
        int end = start;
        while (end < length && !is_separator(list[end])) ++end;
        if (end > start) entries.push_back(list.midstr(start, end - start));
        start = end;
    }
    return entries;
}

// The value of an integer text (blanks, optional "-", digits, blanks); false
// for anything else, and for a value too long for 64 bits, so that such a
// text falls back to being matched as a pattern.
bool integer_value(const str& text, int64_t& value)
{
    if (!text.is_number()) return false;
    const str trimmed = text.trim(str(" \t"));
    const char* begin = trimmed.get_chars();
    const char* end = begin + trimmed.length();
    const auto [stop, error] = std::from_chars(begin, end, value);
    return error == std::errc() && stop == end;
}

bool range_holds(const str& entry, const str& name)
{
    int64_t low = 0;
    int64_t high = 0;
    int64_t number = 0;
    if (!integer_value(entry.field(0, '-'), low) || !integer_value(entry.field(1, '-'), high) ||
        !integer_value(name, number))
        return false;
    return low <= number && number <= high;
}

}  // namespace

bool account_in_list(int account, const str& list, bool empty_result)
{
    // A list of blanks alone is as empty as no text: nobody meant it to
    // shut every account out of a list whose empty form lets all in.
    const std::vector<str> entries = list_entries(list);
    if (entries.empty()) return empty_result;
    if (list == "*") return true;
    const str name = account_name(account);
    for (const str& entry : entries) {
        if (entry == "*") return true;
        if (range_holds(entry, name)) return true;
        if (match_pattern(name, entry)) return true;
    }
    return false;
}

bool extension_list_contains(int owner, int member, extensions_col column, bool empty_result)
{
    const str list = is_extension(owner) ? get_extension_value(owner, column) : str();
    return account_in_list(member, list, empty_result);
}
