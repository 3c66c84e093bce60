// The registration keys of each source (transport, address and port of the
// device), in the order they were added; a pair of source and key is held at
// most once. A side index finds a pair directly, so adding or removing one
// costs a lookup however many bindings share a source: a NAT or a session
// border controller in front of a whole office of phones.
#pragma once
#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "core/string/str.h"

class source_bindings {
public:
    using entries = std::multimap<str, str>;
    using const_iterator = entries::const_iterator;

    // Adds the pair unless it is held.
    void emplace(const str& source, const str& key);
    // Removes the pair when it is held.
    void erase(const str& source, const str& key);
    void clear();

    // The keys of one source, oldest first.
    std::pair<const_iterator, const_iterator> equal_range(const str& source) const
    {
        return by_source.equal_range(source);
    }
    bool holds(const str& source) const { return by_source.find(source) != by_source.end(); }
    const_iterator begin() const { return by_source.begin(); }
    const_iterator end() const { return by_source.end(); }
    size_t size() const { return by_source.size(); }
    bool empty() const { return by_source.empty(); }

private:
    // A pair looked up without copying its texts into a key.
    struct pair_probe {
        const str& source;
        const str& key;
    };
    // The entry is the pair.
    static bool holds_pair(entries::iterator entry, const pair_probe& probe)
    {
        return pair_order::compare(entry->first, probe.source) == 0 && pair_order::compare(entry->second, probe.key) == 0;
    }
    // The entries ordered by source, then key: the index holds only the
    // entry's place, its texts stay in the entry.
    struct pair_order {
        using is_transparent = void;
        // The sources of one NAT's phones are one text: each step down the
        // index compares each text once, and a shared source not at all.
        static int compare(const str& a, const str& b)
        {
            if (a.peek_bytes() == b.peek_bytes() && a.length() == b.length()) return 0;
            const int shorter = a.length() < b.length() ? a.length() : b.length();
            const int c = shorter > 0 ? std::memcmp(a.peek_bytes(), b.peek_bytes(), size_t(shorter)) : 0;
            if (c != 0) return c;
            return a.length() < b.length() ? -1 : a.length() > b.length() ? 1 : 0;
        }
        static bool less(const str& source_a, const str& key_a, const str& source_b, const str& key_b)
        {
            const int by_source = compare(source_a, source_b);
            return by_source != 0 ? by_source < 0 : compare(key_a, key_b) < 0;
        }
        bool operator()(entries::iterator a, entries::iterator b) const
        {
            return less(a->first, a->second, b->first, b->second);
        }
        bool operator()(entries::iterator a, const pair_probe& b) const
        {
            return less(a->first, a->second, b.source, b.key);
        }
        bool operator()(const pair_probe& a, entries::iterator b) const
        {
            return less(a.source, a.key, b->first, b->second);
        }
    };

    entries by_source;
    std::set<entries::iterator, pair_order> by_pair;
};
