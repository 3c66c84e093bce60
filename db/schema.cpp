// The global tables and their declarations: for each table its row form,
// its columns in order with their index and encryption marks, and when its
// rows are read. init_tables runs at every configuration load.
#include "db/schema.h"

#include <algorithm>
#include <iterator>

#include "db/table.h"
#include "db/table_internal.h"
#include "runtime/settings/settings.h"

// Persistent tables write a file per row; the others live in memory only.
// "cobjs" and "legs" start memory-only and follow their settings.
#define VANTREL_TABLE_DEFINITION(global, name, persistence, form, reading, group, columns) \
    typed_table<global##_col> global(table_persistence::persistence);
namespace table_persistence {
constexpr bool persistent = true;
constexpr bool memory_only = false;
}  // namespace table_persistence
VANTREL_TABLES(VANTREL_TABLE_DEFINITION)
#undef VANTREL_TABLE_DEFINITION

namespace {

enum class reading { at_start, background, never };

enum class table_group { configuration, large, csta };
enum class row_form { text_rows, binary_rows };

// One table's declaration, as db/table_list.h gives it.
struct table_schema {
    table& target;
    const char* name;  // null for a table without a name
    row_form form;
    reading when;
    table_group group;
    const table::column_declaration* columns;
    int column_count;
};

#define VANTREL_TABLE_SCHEMA(global, name, persistence, form, when, group, columns)                   \
    {table_access::whole(global), name, row_form::form, reading::when, table_group::group, table_columns<global##_col>::declared, \
     table_columns<global##_col>::count},
const table_schema all_tables[] = {VANTREL_TABLES(VANTREL_TABLE_SCHEMA)};
#undef VANTREL_TABLE_SCHEMA

// The row form goes first, then the columns in order (each table declared
// them when it was made; this puts back marks a test or reload changed).
void declare(const table_schema& schema)
{
    if (schema.form == row_form::binary_rows) schema.target.use_binary();
    for (int i = 0; i < schema.column_count; i++) {
        const table::column_declaration& column = schema.columns[i];
        schema.target.add_column(str(column.name), column.indexed, column.encrypted);
        if (column.lazy) schema.target.add_lazy_column(str(column.name));
        if (column.secret) schema.target.add_secret_column(str(column.name));
    }
}

// Call objects and legs are rows only the call code adds; a late write for
// a call already gone must not bring its row back.
void set_call_table_storage(table& target, setting which)
{
    target.dont_create();
    target.write_to_fs(ctrl_read_registry(which) == "true");
}

}  // namespace

void init_tables()
{
    for (const table_schema& schema : all_tables) {
        if (schema.group != table_group::configuration) continue;
        if (&schema.target == &table_access::whole(cobjs)) set_call_table_storage(schema.target, setting::write_cobjs_to_fs);
        if (&schema.target == &table_access::whole(legs)) set_call_table_storage(schema.target, setting::write_legs_to_fs);
        declare(schema);
        if (schema.when == reading::at_start) schema.target.read(str(schema.name));
    }
}

// The call records gain rows with every call: their counter files are
// written once in this many new rows.
constexpr int record_counter_lead = 64;

void declare_large_tables()
{
    // The records of the calls: written once a call ends, looked at later,
    // nobody told they are on disk. They wait for the timed round with the
    // bindings, so that the calls ending within a second share its syncs.
    const table* const records[] = {&table_access::whole(cdrt), &table_access::whole(cdr), &table_access::whole(cdre),
                                    &table_access::whole(cdri), &table_access::whole(recs)};
    for (const table_schema& schema : all_tables) {
        if (schema.group != table_group::large) continue;
        declare(schema);
        write_counter_ahead(&schema.target, record_counter_lead);
        if (std::find(std::begin(records), std::end(records), &schema.target) != std::end(records))
            schema.target.write_rows_lazily();
    }
}

void declare_csta_monitors()
{
    for (const table_schema& schema : all_tables) {
        if (schema.group == table_group::csta) declare(schema);
    }
}
