// A table row made from column and value pairs in one call, for tests that
// seed tables with rows of their own.
#pragma once
#include <initializer_list>
#include <string>
#include <utility>

#include "db/table.h"
#include "db/typed_table.h"
#include "runtime/sync/half_mutexes.h"
#include "tests/support/str_test_util.h"

inline int add_row(table& rows, std::initializer_list<std::pair<const char*, std::string>> columns)
    REQUIRES(ctrl_run_mutex)
{
    const int row = rows.add(false);
    for (const auto& [column, value] : columns) rows.set(row, str(column), value_of(value), false);
    return row;
}

template <class C>
inline int add_row(typed_table<C>& rows, std::initializer_list<std::pair<C, std::string>> columns)
    REQUIRES(ctrl_run_mutex)
{
    const int row = rows.add(false);
    for (const auto& [column, value] : columns) rows.set(row, column, value_of(value), false);
    return row;
}
