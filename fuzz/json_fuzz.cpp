// Fuzz target for the JSON reader: any bytes must give a value within the
// depth and count bounds, with members in strict key order, lookups that
// agree with the map, and copies equal to the original.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/json/json.h"
#include "core/string/core_log.h"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

// Formats every message, so the logging path is exercised too.
bool log_everything(int, int) { return true; }
void drop_line(int, int, int, const str&, const str&) {}

bool same(const json& a, const json& b)
{
    if (a.get_type() != b.get_type() || a.get_number() != b.get_number() || a.get_boolean() != b.get_boolean() ||
        a.get_string() != b.get_string())
        return false;
    json::array_view ea = a.get_array(), eb = b.get_array();
    if (ea.size() != eb.size()) return false;
    for (int i = 0; i < ea.size(); i++)
        if (!same(ea[i], eb[i])) return false;
    json::map_view ma = a.get_map(), mb = b.get_map();
    if (ma.size() != mb.size()) return false;
    for (json::map_view::iterator x = ma.begin(), y = mb.begin(); x != ma.end(); ++x, ++y)
        if (x->key != y->key || !same(x->value, y->value)) return false;
    return true;
}

// Returns the number of values in the tree.
int64_t walk(const json& value, int depth)
{
    const int type = value.get_type();
    check(type >= json::type_none && type <= json::type_object);
    const bool container = type == json::type_array || type == json::type_object;
    check(depth <= json::max_depth + (container ? 0 : 1));
    if (type != json::type_string) check(value.get_string().empty());
    if (type != json::type_array) check(value.get_array().empty());
    if (type != json::type_object) check(value.get_map().empty());

    int64_t count = 1;
    for (const json& element : value.get_array()) count += walk(element, depth + 1);
    const str* previous = nullptr;
    for (const json::member& m : value.get_map()) {
        if (previous) check(*previous < m.key);
        previous = &m.key;
        check(value.get_map().find(m.key) == &m.value);
        check(value.has_int(m.key) == (m.value.get_type() == json::type_number));
        check(value.member_int(m.key) == (m.value.get_type() == json::type_number ? m.value.get_number() : 0));
        count += walk(m.value, depth + 1);
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t(1) << 24)) return 0;
    core_log.enabled = log_everything;
    core_log.add = drop_line;
    const str text(data, int(size));

    json value(text);
    check(walk(value, 1) <= json::max_values + 1);

    json copy(value);
    check(same(copy, value));
    json assigned(str("[1]"));
    assigned = value;
    check(same(assigned, value));

    // The unescaper on its own, with the input taken as one quoted text; no
    // form writes more bytes than it reads.
    str unescaped = json_unescape(text);
    check(unescaped.length() <= (size >= 2 ? int(size) - 2 : 0));
    return 0;
}
