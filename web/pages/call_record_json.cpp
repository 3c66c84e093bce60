// Call records as JSON.
#include "web/pages/call_record_json.h"

#include <set>

#include "db/schema.h"

namespace {

// A stored id as JSON: bare when it is a plain decimal integer (no sign, no
// leading zero, which JSON refuses), else a string.
str json_id(const str& value)
{
    bool digits = !value.empty() && (value[0] != '0' || value.length() == 1);
    for (int i = 0; i < value.length() && digits; i++) digits = value[i] >= '0' && value[i] <= '9';
    return digits ? value : str::sprintf("%j", str::make_arg(value));
}

// The values of the party column over the legs of the call, each once, in
// row order, as a JSON list.
template <class C>
str leg_list(const typed_table<C>& records, C call_column, C party_column, const str& call)
    REQUIRES(ctrl_run_mutex)
{
    std::set<str> seen;
    str items;
    for (int row : records.select(call_column, call)) {
        const str value = records.get(row, party_column);
        if (!seen.insert(value).second) continue;
        if (!items.empty()) items += ",";
        items += json_id(value);
    }
    return str("[") + items + str("]");
}

}  // namespace

str call_record_json(int row, const str& connect)
{
    const str call = cdr.get(row, cdr_col::i);
    return str::sprintf("{\"id\":%d,\"call_id\":%j,\"domain\":%d,\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,"
                        "\"end\":%j,\"extensions\":%s,\"trunks\":%s}",
                        str::make_arg(row), str::make_arg(call), str::make_arg(cdr.get(row, cdr_col::d).to_int()),
                        str::make_arg(cdr.get(row, cdr_col::f)), str::make_arg(cdr.get(row, cdr_col::t)),
                        str::make_arg(cdr.get(row, cdr_col::t0)), str::make_arg(connect),
                        str::make_arg(cdr.get(row, cdr_col::t2)),
                        str::make_arg(leg_list(cdre, cdre_col::cid, cdre_col::u, call)),
                        str::make_arg(leg_list(cdrt, cdrt_col::cid, cdrt_col::i, call)));
}
