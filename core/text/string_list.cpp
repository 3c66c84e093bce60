// Lists of str as texts. Pieces are substrings and share the text's buffer,
// so splitting copies no bytes.
#include "core/text/string_list.h"

#include <algorithm>

namespace {

// Calls take(start, length) for every non-empty piece between separators.
template <typename taker>
void for_each_piece(const str& text, char separator, taker take)
{
    const unsigned char* p = text.get_bytes();
    const unsigned char sep = static_cast<unsigned char>(separator);
    int n = text.length();
    int i = 0;
    while (i < n) {
        while (i < n && p[i] == sep) i++;
        int start = i;
        while (i < n && p[i] != sep) i++;
        if (i > start) take(start, i - start);
    }
}

template <typename container>
str join_skipping_leading(const container& items, char separator)
{
    str result;
    for (const str& item : items) {
        if (!result.empty()) result += separator;
        result += item;
    }
    return result;
}

}  // namespace

std::vector<str> split_vector(const str& text, char separator)
{
    std::vector<str> items;
    const unsigned char* p = text.get_bytes();
    const unsigned char sep = static_cast<unsigned char>(separator);
    int n = text.length();
    if (n == 0) return items;
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i == n || p[i] == sep) {
            items.push_back(text.midstr(start, i - start));
            start = i + 1;
        }
    }
    return items;
}

str join_vector(const std::vector<str>& items, char separator)
{
    str result;
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0) result += separator;
        result += items[i];
    }
    return result;
}

std::list<str> split_list(const str& text, char separator)
{
    std::list<str> items;
    for_each_piece(text, separator, [&](int start, int length) { items.push_back(text.midstr(start, length)); });
    return items;
}

std::set<str> split_set(const str& text, char separator)
{
    std::set<str> items;
    for_each_piece(text, separator, [&](int start, int length) { items.insert(text.midstr(start, length)); });
    return items;
}

str join_list(const std::list<str>& items, char separator)
{
    return join_skipping_leading(items, separator);
}

str join_set(const std::set<str>& items, char separator)
{
    return join_skipping_leading(items, separator);
}

bool list_contains(const str& list_text, const str& item, char separator)
{
    const unsigned char* p = list_text.get_bytes();
    const unsigned char* wanted = item.get_bytes();
    int wanted_length = item.length();
    bool found = false;
    for_each_piece(list_text, separator, [&](int start, int length) {
        if (!found && length == wanted_length && std::equal(p + start, p + start + length, wanted)) found = true;
    });
    return found;
}

bool in_word_list(const str& word, const str& list_text)
{
    if (list_text.empty()) return true;
    return list_contains(list_text, word, ' ');
}

std::vector<str> split_blanks(const str& text)
{
    const std::list<str> words = split_list(text, ' ');
    return std::vector<str>(words.begin(), words.end());
}
