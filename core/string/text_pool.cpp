// The pool of shared texts: look-up, entry and the sweep of texts only the
// pool still holds.
#include "core/string/text_pool.h"

#include "core/string/str_internal.h"

str text_pool::share(const str& text)
{
    if (text.empty()) return text;
    const auto found = texts.find(text);
    if (found != texts.end()) return *found;
    if (texts.size() >= sweep_size) sweep();
    return *texts.insert(text.kept_apart()).first;
}

void text_pool::sweep()
{
    // A block counted once is held by the pool alone: nobody can take a new
    // copy of it but through the pool, so the count cannot grow meanwhile
    // on another thread.
    for (auto entry = texts.begin(); entry != texts.end();) {
        if (str_internal::references(*entry) <= 1)
            entry = texts.erase(entry);
        else
            ++entry;
    }
    sweep_size = texts.size() * 2 > minimum_sweep_size ? texts.size() * 2 : minimum_sweep_size;
}
