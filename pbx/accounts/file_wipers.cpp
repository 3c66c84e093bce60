// The wipers table: one row per remembered file, its name unique.
#include "pbx/accounts/file_wipers.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts_internal.h"

const char* const wiper_record_context = "record";

namespace {


}  // namespace

void add_wiper(int domain, const str& context, const str& file)
{
    int row = wipers.find(wipers_col::name, file);
    if (row == 0) {
        row = wipers.add(false);
        if (row == 0) return;
        wipers.set(row, wipers_col::domain, str(domain, 1), false);
        wipers.set(row, wipers_col::name, file, false);
    }
    wipers.set(row, wipers_col::context, context, true);
}

void wipe_context(const str& context)
{
    for (int row : wipers.select(wipers_col::context, context)) {
        remove_confined_file(wipers.get(row, wipers_col::name), false);
        wipers.remove(row);
    }
}

void cleanup_wipers()
{
    for (int row = wipers.first(); row != 0; row = wipers.next(row))
        if (wipers.get(row, wipers_col::context) != wiper_record_context)
            remove_confined_file(wipers.get(row, wipers_col::name), false);
    wipers.clear();
}
