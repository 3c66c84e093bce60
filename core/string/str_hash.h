// A hash of a text's bytes, for unordered containers keyed by str: one pass
// over the key where an ordered map compares it with a dozen others.
#pragma once
#include <cstddef>
#include <functional>
#include <string_view>

#include "core/string/str.h"

struct str_hash {
    size_t operator()(const str& value) const
    {
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(value.peek_bytes()), size_t(value.length())));
    }
};
