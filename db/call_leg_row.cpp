// The mapping of "legs" fields to their columns.
#include "db/call_leg_row.h"

#include "db/column_names.h"
#include "db/schema.h"
#include "db/table.h"

namespace {

// The fields follow the table's columns one to one, so a field's number is
// its column's.
#define VANTREL_LEG_SAME(field, codec, column)                                                       \
    static_assert(same_column_name(table_columns<legs_col>::declared[int(leg_column::field)].name, column), \
                  "the fields follow the columns of db/table_list.h");
VANTREL_CALL_LEG_COLUMNS(VANTREL_LEG_SAME)
#undef VANTREL_LEG_SAME

constexpr legs_col typed(leg_column column)
{
    return legs_col(int(column));
}

}  // namespace

str leg_column_name(leg_column column)
{
    return str(typed_table<legs_col>::name_of(typed(column)));
}

#define VANTREL_LEG_ACCESS(field, codec, column)                                                          \
    call_row_codec::codec::type call_leg_at::field() const                                                \
    {                                                                                                     \
        return call_row_codec::codec::read(legs.get(row, typed(leg_column::field)));                    \
    }                                                                                                     \
    bool call_leg_at::set_##field(const call_row_codec::codec::type& value, bool write, bool notify) const \
    {                                                                                                     \
        return legs.set(row, typed(leg_column::field), call_row_codec::codec::write(value), write, notify); \
    }
VANTREL_CALL_LEG_COLUMNS(VANTREL_LEG_ACCESS)
#undef VANTREL_LEG_ACCESS

call_leg_record::call_leg_record(int leg) : leg_row(leg)
{
#define VANTREL_LEG_LOAD(field, codec, column) \
    field = call_row_codec::codec::read(legs.get(leg_row, typed(leg_column::field)));
    VANTREL_CALL_LEG_COLUMNS(VANTREL_LEG_LOAD)
#undef VANTREL_LEG_LOAD
    loaded = *this;
}

bool call_leg_record::store(bool write, bool notify)
{
    if (leg_row < 1 || !legs.exists(leg_row)) return true;
    bool changed = false;
#define VANTREL_LEG_STORE(field, codec, column)                                                    \
    if (field != loaded.field) {                                                                   \
        legs.set(leg_row, typed(leg_column::field), call_row_codec::codec::write(field), false); \
        loaded.field = field;                                                                      \
        changed = true;                                                                            \
    }
    VANTREL_CALL_LEG_COLUMNS(VANTREL_LEG_STORE)
#undef VANTREL_LEG_STORE
    if (!changed || !write) return true;
    return legs.write_row(leg_row, notify);
}

str leg_party(int leg)
{
    const call_leg_at row(leg);
    return row.inbound() ? row.from() : row.to();
}

str leg_text(int leg, leg_column column)
{
    return legs.get(leg, typed(column));
}

std::set<int> legs_select(leg_column column, const str& value)
{
    return legs.select(typed(column), value);
}

std::set<int> legs_select(leg_column column1, const str& value1, leg_column column2, const str& value2)
{
    return legs.select(typed(column1), value1, typed(column2), value2);
}

int legs_find(leg_column column, const str& value)
{
    return legs.find(typed(column), value);
}

int legs_find(leg_column column1, const str& value1, leg_column column2, const str& value2)
{
    return legs.find(typed(column1), value1, typed(column2), value2);
}

int legs_count(leg_column column, const str& value)
{
    return legs.count(typed(column), value);
}
