// The mapping of "colines" fields to their columns.
#include "db/co_line_row.h"

#include "db/column_names.h"
#include "db/schema.h"
#include "db/table.h"

namespace {

// The fields follow the table's columns one to one, so a field's number is
// its column's.
#define VANTREL_COLINE_SAME(field, codec, column)                                                       \
    static_assert(same_column_name(table_columns<colines_col>::declared[int(co_line_column::field)].name, column), \
                  "the fields follow the columns of db/table_list.h");
VANTREL_CO_LINE_COLUMNS(VANTREL_COLINE_SAME)
#undef VANTREL_COLINE_SAME

constexpr colines_col typed(co_line_column column)
{
    return colines_col(int(column));
}

}  // namespace

str co_line_column_name(co_line_column column)
{
    return str(typed_table<colines_col>::name_of(typed(column)));
}

#define VANTREL_CO_LINE_ACCESS(field, codec, column)                                                          \
    call_row_codec::codec::type co_line_at::field() const                                                \
    {                                                                                                     \
        return call_row_codec::codec::read(colines.get(row, typed(co_line_column::field)));                    \
    }                                                                                                     \
    bool co_line_at::set_##field(const call_row_codec::codec::type& value, bool write, bool notify) const \
    {                                                                                                     \
        return colines.set(row, typed(co_line_column::field), call_row_codec::codec::write(value), write, notify); \
    }
VANTREL_CO_LINE_COLUMNS(VANTREL_CO_LINE_ACCESS)
#undef VANTREL_CO_LINE_ACCESS

co_line_record::co_line_record(int line) : line_row(line)
{
#define VANTREL_CO_LINE_LOAD(field, codec, column) \
    field = call_row_codec::codec::read(colines.get(line_row, typed(co_line_column::field)));
    VANTREL_CO_LINE_COLUMNS(VANTREL_CO_LINE_LOAD)
#undef VANTREL_CO_LINE_LOAD
    loaded = *this;
}

bool co_line_record::store(bool write, bool notify)
{
    if (line_row < 1 || !colines.exists(line_row)) return true;
    bool changed = false;
#define VANTREL_CO_LINE_STORE(field, codec, column)                                                    \
    if (field != loaded.field) {                                                                   \
        colines.set(line_row, typed(co_line_column::field), call_row_codec::codec::write(field), false); \
        loaded.field = field;                                                                      \
        changed = true;                                                                            \
    }
    VANTREL_CO_LINE_COLUMNS(VANTREL_CO_LINE_STORE)
#undef VANTREL_CO_LINE_STORE
    if (!changed || !write) return true;
    return colines.write_row(line_row, notify);
}

std::set<int> colines_select(co_line_column column, const str& value)
{
    return colines.select(typed(column), value);
}

std::set<int> colines_select(co_line_column column1, const str& value1, co_line_column column2, const str& value2)
{
    return colines.select(typed(column1), value1, typed(column2), value2);
}

int colines_find(co_line_column column, const str& value)
{
    return colines.find(typed(column), value);
}

int colines_find(co_line_column column1, const str& value1, co_line_column column2, const str& value2)
{
    return colines.find(typed(column1), value1, typed(column2), value2);
}

int colines_first_where(co_line_column column, const str& value)
{
    return colines.first_where(typed(column), value);
}
