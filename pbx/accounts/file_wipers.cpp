// The wipers table: one row per remembered file, its name unique.
#include "pbx/accounts/file_wipers.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts_internal.h"

const char* const wiper_record_context = "record";

namespace {

const str context_column("context");
const str name_column("name");

}  // namespace

void add_wiper(int domain, const str& context, const str& file)
{
    int row = wipers.find(name_column, file);
    if (row == 0) {
        row = wipers.add(false);
        if (row == 0) return;
        wipers.set(row, str("domain"), str(domain, 1), false);
        wipers.set(row, name_column, file, false);
    }
    wipers.set(row, context_column, context, true);
}

void wipe_context(const str& context)
{
    for (int row : wipers.select(context_column, context)) {
        remove_confined_file(wipers.get(row, name_column), false);
        wipers.remove(row);
    }
}

void cleanup_wipers()
{
    for (int row = wipers.first(); row != 0; row = wipers.next(row))
        if (wipers.get(row, context_column) != wiper_record_context)
            remove_confined_file(wipers.get(row, name_column), false);
    wipers.clear();
}
