// The mapping of "cobjs" fields to their columns.
#include "db/call_object_row.h"

#include "db/column_names.h"
#include "db/schema.h"
#include "db/table.h"

namespace {

// The fields follow the table's columns one to one, so a field's number is
// its column's.
#define VANTREL_COBJ_SAME(field, codec, column)                                                       \
    static_assert(same_column_name(table_columns<cobjs_col>::declared[int(cobj_column::field)].name, column), \
                  "the fields follow the columns of db/table_list.h");
VANTREL_CALL_OBJECT_COLUMNS(VANTREL_COBJ_SAME)
#undef VANTREL_COBJ_SAME

constexpr cobjs_col typed(cobj_column column)
{
    return cobjs_col(int(column));
}

}  // namespace

str cobj_column_name(cobj_column column)
{
    return str(typed_table<cobjs_col>::name_of(typed(column)));
}

#define VANTREL_COBJ_ACCESS(field, codec, column)                                                          \
    call_row_codec::codec::type call_object_at::field() const                                                \
    {                                                                                                     \
        return call_row_codec::codec::read(cobjs.get(row, typed(cobj_column::field)));                    \
    }                                                                                                     \
    bool call_object_at::set_##field(const call_row_codec::codec::type& value, bool write, bool notify) const \
    {                                                                                                     \
        return cobjs.set(row, typed(cobj_column::field), call_row_codec::codec::write(value), write, notify); \
    }
VANTREL_CALL_OBJECT_COLUMNS(VANTREL_COBJ_ACCESS)
#undef VANTREL_COBJ_ACCESS

call_object_record::call_object_record(int call_object) : object_row(call_object)
{
#define VANTREL_COBJ_LOAD(field, codec, column) \
    field = call_row_codec::codec::read(cobjs.get(object_row, typed(cobj_column::field)));
    VANTREL_CALL_OBJECT_COLUMNS(VANTREL_COBJ_LOAD)
#undef VANTREL_COBJ_LOAD
    loaded = *this;
}

bool call_object_record::store(bool write, bool notify)
{
    if (object_row < 1 || !cobjs.exists(object_row)) return true;
    bool changed = false;
#define VANTREL_COBJ_STORE(field, codec, column)                                                    \
    if (field != loaded.field) {                                                                   \
        cobjs.set(object_row, typed(cobj_column::field), call_row_codec::codec::write(field), false); \
        loaded.field = field;                                                                      \
        changed = true;                                                                            \
    }
    VANTREL_CALL_OBJECT_COLUMNS(VANTREL_COBJ_STORE)
#undef VANTREL_COBJ_STORE
    if (!changed || !write) return true;
    return cobjs.write_row(object_row, notify);
}

str cobj_text(int call_object, cobj_column column)
{
    return cobjs.get(call_object, typed(column));
}

bool set_cobj_text(int call_object, cobj_column column, const str& value, bool write, bool notify)
{
    return cobjs.set(call_object, typed(column), value, write, notify);
}

std::set<int> cobjs_select(cobj_column column, const str& value)
{
    return cobjs.select(typed(column), value);
}

std::set<int> cobjs_select(cobj_column column1, const str& value1, cobj_column column2, const str& value2)
{
    return cobjs.select(typed(column1), value1, typed(column2), value2);
}

int cobjs_find(cobj_column column, const str& value)
{
    return cobjs.find(typed(column), value);
}

int cobjs_find(cobj_column column1, const str& value1, cobj_column column2, const str& value2)
{
    return cobjs.find(typed(column1), value1, typed(column2), value2);
}

int cobjs_count(cobj_column column, const str& value)
{
    return cobjs.count(typed(column), value);
}
