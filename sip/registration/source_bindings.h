// The registration keys of each source (transport, address and port of the
// device), in the order they were added; a pair of source and key is held at
// most once. A side index finds a pair directly, so adding or removing one
// costs a lookup however many bindings share a source: a NAT or a session
// border controller in front of a whole office of phones.
#pragma once
#include <cstddef>
#include <map>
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
    entries by_source;
    std::map<std::pair<str, str>, entries::iterator> by_pair;
};
