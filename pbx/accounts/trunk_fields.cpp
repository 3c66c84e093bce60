// One trunk column from the trunk form.
#include "pbx/accounts/trunk_fields.h"

#include "db/schema.h"
#include "db/table.h"

void set_trunk_value(int trunk, trunks_col column, const std::map<str, str>& fields, const str& field,
                     const str& default_text)
{
    const auto given = fields.find(field);
    if (given != fields.end())
        trunks.set(trunk, column, given->second, false);
    else if (!default_text.empty())
        trunks.set(trunk, column, default_text, false);
}
