#include "sip/registration/source_bindings.h"

void source_bindings::emplace(const str& source, const str& key)
{
    // Every binding behind one NAT names the same source: the entries share
    // the text of the first one instead of a block each.
    const auto held = by_source.find(source);
    const str& shared = held != by_source.end() ? held->first : source;
    auto [place, added] = by_pair.try_emplace(std::make_pair(shared, key));
    if (added) place->second = by_source.emplace(shared, key);
}

void source_bindings::erase(const str& source, const str& key)
{
    auto found = by_pair.find(std::make_pair(source, key));
    if (found == by_pair.end()) return;
    by_source.erase(found->second);
    by_pair.erase(found);
}

void source_bindings::clear()
{
    by_source.clear();
    by_pair.clear();
}
