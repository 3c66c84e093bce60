// The registration keys of each source (transport, address and port of the
// device), in the order they were added; a pair of source and key is held at
// most once. A side index finds a pair directly, so adding or removing one
// costs a lookup however many bindings share a source: a NAT or a session
// border controller in front of a whole office of phones.
#pragma once
#include <cstddef>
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
    // The entries ordered by source, then key: the index holds only the
    // entry's place, its texts stay in the entry.
    struct pair_order {
        using is_transparent = void;
        static bool less(const str& source_a, const str& key_a, const str& source_b, const str& key_b)
        {
            if (source_a < source_b) return true;
            if (source_b < source_a) return false;
            return key_a < key_b;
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
