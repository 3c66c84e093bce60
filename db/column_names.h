// Comparing column names while compiling: the row modules of the call tables
// check that their fields follow the table's columns one to one.
#pragma once

constexpr bool same_column_name(const char* a, const char* b)
{
    while (*a != 0 && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}
