// How the typed fields of call rows are held as column text. A row holds one
// str per column; these say how a field's value is read from and written to
// it, so that the text stays exactly what the call logic has always stored.
#pragma once
#include "core/string/str.h"

namespace call_row_codec {

// The text as it is.
struct text {
    using type = str;
    static str read(const str& stored) { return stored; }
    static str write(const str& value) { return value; }
};

// "true" or "false"; anything else (the empty value of a column never
// written) reads as false.
struct flag {
    using type = bool;
    static bool read(const str& stored) { return stored == "true"; }
    static str write(bool value) { return str(value ? "true" : "false"); }
};

// A decimal number; the empty value reads as 0, and 0 is written as "0".
struct number {
    using type = int;
    static int read(const str& stored) { return stored.to_int(); }
    static str write(int value) { return str(value, 1); }
};

}  // namespace call_row_codec
