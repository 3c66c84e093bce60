// text_pool: one block for a text that many long-lived holders keep alike (a
// domain's realm, a phone model's User-Agent, a domain number in every row of
// a table), where each holder would otherwise keep a block of its own for the
// same bytes. The pool holds one value of each text; a text none but the pool
// holds any more is dropped at the next sweep, which runs whenever the pool
// has doubled since the last one, so the pool stays within twice the texts
// in use and a sweep costs a constant share of each new text.
//
// Threads: one pool is used under its owner's lock. The values it hands out
// may travel like any str value.
#pragma once
#include <cstddef>
#include <set>

#include "core/string/str.h"

class text_pool {
public:
    // A value equal to text sharing the pool's block; a text new to the pool
    // enters in a block of its own size (never as a cut of a larger text,
    // which would keep the larger one alive). The empty text is returned as
    // it is.
    str share(const str& text);
    // Texts the pool holds now, in use or not yet swept.
    int size() const { return int(texts.size()); }

private:
    void sweep();

    std::set<str> texts;
    static constexpr size_t minimum_sweep_size = 64;
    // The size at which the next new text first sweeps the pool.
    size_t sweep_size = minimum_sweep_size;
};
