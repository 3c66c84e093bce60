// Splitting texts into vectors, lists and sets of str and joining them back,
// and membership tests on separated word lists. Web forms, settings, dial
// plans and the REST API keep their lists as such texts.
#pragma once
#include <list>
#include <set>
#include <vector>

#include "core/string/str.h"

// n + 1 items for n separators, empty items kept; an empty text gives none.
std::vector<str> split_vector(const str& text, char separator);
// One separator between every two items, empty items included.
str join_vector(const std::vector<str>& items, char separator);
// The non-empty pieces in order: runs of separators count as one.
std::list<str> split_list(const str& text, char separator);
// The blank-separated words in order: runs of blanks count as one.
std::vector<str> split_blanks(const str& text);
// The pieces of split_list, duplicates merged.
std::set<str> split_set(const str& text, char separator);
// The separator goes before an item only when the text so far is not empty.
str join_list(const std::list<str>& items, char separator = ' ');
str join_set(const std::set<str>& items, char separator = ' ');
// One of the split_list pieces equals item byte for byte.
bool list_contains(const str& list_text, const str& item, char separator);
// True for an empty list, or when word is one of its blank-separated words.
bool in_word_list(const str& word, const str& list_text);
