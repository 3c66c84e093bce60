#include "sip/registration/source_bindings.h"

void source_bindings::emplace(const str& source, const str& key)
{
    // Every binding behind one NAT names the same source: the entries share
    // the text of the first one instead of a block each.
    const auto held = by_source.find(source);
    const str& shared = held != by_source.end() ? held->first : source;
    // One walk down the index finds the pair or its place.
    const pair_probe probe{source, key};
    const auto at = by_pair.lower_bound(probe);
    if (at != by_pair.end() && holds_pair(*at, probe)) return;
    by_pair.insert(at, by_source.emplace(shared, key));
}

void source_bindings::erase(const str& source, const str& key)
{
    auto found = by_pair.find(pair_probe{source, key});
    if (found == by_pair.end()) return;
    const entries::iterator entry = *found;
    by_pair.erase(found);
    by_source.erase(entry);
}

void source_bindings::clear()
{
    by_source.clear();
    by_pair.clear();
}
