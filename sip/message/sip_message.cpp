// The SIP message model: construction of requests and responses, the header
// storing rule that sorts header lines into typed fields and other headers,
// and the header look-ups. Parsing and writing live in their own files.
#include "sip/message/sip_message.h"

#include <climits>
#include <cstring>
#include <strings.h>

#include "core/string/decimal.h"

namespace {

const str s_sip_version("SIP/2.0");

bool named(str_view name, const char* expected, int length)
{
    return name.length() == length && strncasecmp(reinterpret_cast<const char*>(name.bytes()), expected, size_t(length)) == 0;
}

template <int n>
bool named(str_view name, const char (&expected)[n])
{
    return named(name, expected, n - 1);
}

bool is_blank_or_break(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bounds of a piece trimmed of blanks, tabs, CR and LF.
void trim_bounds(const unsigned char* p, int& start, int& stop)
{
    while (start < stop && is_blank_or_break(p[start])) start++;
    while (stop > start && is_blank_or_break(p[stop - 1])) stop--;
}

enum class list_quote_state { outside, escaped_outside, inside, escaped_inside };

list_quote_state next_list_state(list_quote_state state, unsigned char c)
{
    switch (state) {
    case list_quote_state::outside:
        if (c == '"') return list_quote_state::inside;
        if (c == '\\') return list_quote_state::escaped_outside;
        return list_quote_state::outside;
    case list_quote_state::escaped_outside:
        return list_quote_state::outside;
    case list_quote_state::inside:
        if (c == '\\') return list_quote_state::escaped_inside;
        if (c == '"') return list_quote_state::outside;
        return list_quote_state::inside;
    case list_quote_state::escaped_inside:
        return list_quote_state::inside;
    }
    return state;
}

// The non-empty fields of value cut at runs of the separator; a field also
// ends at CR or LF. Fields are not trimmed.
void append_fields(std::vector<str>& result, const str& value, char separator)
{
    const unsigned char* p = value.peek_bytes();
    const unsigned char sep = static_cast<unsigned char>(separator);
    int length = value.length();
    std::vector<std::pair<int, int>> pieces;
    int i = 0;
    while (i < length) {
        while (i < length && p[i] == sep) i++;
        if (i == length) break;
        int start = i;
        while (i < length && p[i] != sep && p[i] != '\r' && p[i] != '\n') i++;
        if (i > start) pieces.emplace_back(start, i - start);
        while (i < length && p[i] != sep) i++;
    }
    for (const auto& [start, count] : pieces) result.push_back(value.midstr(start, count));
}

} // namespace

uint32_t read_header_unsigned(const str& value)
{
    const unsigned char* p = value.peek_bytes();
    int length = value.length(), i = 0;
    while (i < length && (p[i] == ' ' || p[i] == '\t')) i++;
    if (i < length && p[i] == '+') i++;
    const decimal_run number = read_decimal(p + i, length - i, UINT32_MAX);
    return number.over ? UINT32_MAX : uint32_t(number.value);
}

int read_header_int(const str& value)
{
    const unsigned char* p = value.peek_bytes();
    int length = value.length(), i = 0;
    while (i < length && (p[i] == ' ' || p[i] == '\t')) i++;
    if (i < length && p[i] == '+') i++;
    bool negative = false;
    if (i < length && p[i] == '-') {
        negative = true;
        i++;
    }
    const int64_t number = int64_t(read_decimal(p + i, length - i, uint64_t(INT_MAX) + 1).value);
    if (negative) return number > int64_t(INT_MAX) + 1 ? INT_MIN : int(-number);
    return number > INT_MAX ? INT_MAX : int(number);
}

void split_name_addr_list(std::vector<from_to_spec>& target, const str& text)
{
    const unsigned char* p = text.peek_bytes();
    int length = text.length();
    bool quoted = false, bracketed = false;
    int item_start = 0;
    std::vector<std::pair<int, int>> items;
    for (int i = 0; i <= length; i++) {
        if (i == length) {
            // The end of the text closes the last item like a comma, unless
            // a quote or bracket is still open: such an item is incomplete.
            if (quoted || bracketed) break;
        } else {
            unsigned char c = p[i];
            if (quoted) {
                // A backslash takes the next byte literally (quoted-pair).
                if (c == '\\') i++;
                else if (c == '"') quoted = false;
                continue;
            }
            if (bracketed) {
                if (c == '>') bracketed = false;
                continue;
            }
            if (c == '"') quoted = true;
            else if (c == '<') bracketed = true;
            if (c != ',') continue;
        }
        int start = item_start, stop = i < length ? i : length;
        trim_bounds(p, start, stop);
        if (stop > start) items.emplace_back(start, stop - start);
        item_start = i + 1;
    }
    for (const auto& [start, count] : items) target.emplace_back(text.midstr(start, count));
}

// ---- construction --------------------------------------------------------

sip_message::sip_message() = default;

sip_message::sip_message(const str& text) : raw(text)
{
    parse();
}

sip_message::sip_message(const str& text, transport_type arrived_over) : raw(text), transport(arrived_over)
{
    parse_text(arrived_over == transport_type::udp);
}

sip_message::sip_message(int status_code, const str& reason_phrase, const sip_message& request)
    : socket_name(request.socket_name),
      method(s_sip_version),
      status(status_code),
      reason(reason_phrase),
      from(request.from),
      to(request.to),
      call_id(request.call_id),
      cseq(request.cseq),
      cseq_method(request.cseq_method),
      max_forwards(0),
      port_slot(request.port_slot),
      domain_id(request.domain_id),
      vias(request.vias),
      record_routes(request.record_routes),
      paths(request.paths)
{
}

sip_message::sip_message(const str& request_method, const from_to_spec& from_value, const from_to_spec& to_value,
                         const str& call_id_value, const str& cseq_method_value)
    : is_request(true),
      method(request_method),
      from(from_value),
      to(to_value),
      call_id(call_id_value),
      cseq_method(cseq_method_value.empty() ? request_method : cseq_method_value)
{
}

sip_message::sip_message(const sip_message& other) = default;
sip_message& sip_message::operator=(const sip_message& other) = default;
sip_message::~sip_message() = default;

bool sip_message::empty() const
{
    return is_request ? method.empty() : status == 0;
}

// ---- header look-ups -----------------------------------------------------

int sip_message::received_in_list() const
{
    // Code may have erased entries directly; never count past the list.
    int size = int(other_headers.size());
    return received_headers < size ? received_headers : size;
}

str sip_message::get_other_header(str_view name, str_view compact_name) const
{
    int received_count = received_in_list();
    auto matches = [&](const header& entry) {
        return entry.name.equals_nocase(name) || (!compact_name.empty() && entry.name.equals_nocase(compact_name));
    };
    for (int i = received_count - 1; i >= 0; i--)
        if (matches(other_headers[size_t(i)])) return other_headers[size_t(i)].value;
    for (size_t i = size_t(received_count); i < other_headers.size(); i++)
        if (matches(other_headers[i])) return other_headers[i].value;
    return str();
}

std::vector<str> sip_message::get_other_headers(str_view name, str_view compact_name, bool split,
                                                char separator) const
{
    std::vector<str> result;
    int received_count = received_in_list();
    auto take = [&](const header& entry) {
        if (!entry.name.equals_nocase(name) && (compact_name.empty() || !entry.name.equals_nocase(compact_name)))
            return;
        if (split) append_fields(result, entry.value, separator);
        else result.push_back(entry.value);
    };
    for (int i = received_count - 1; i >= 0; i--) take(other_headers[size_t(i)]);
    for (size_t i = size_t(received_count); i < other_headers.size(); i++) take(other_headers[i]);
    return result;
}

str sip_message::get_header(str_view name) const
{
    if (named(name, "From") || named(name, "f")) {
        from_to_spec value(from);
        return value.serialize();
    }
    if (named(name, "To") || named(name, "t")) {
        from_to_spec value(to);
        return value.serialize();
    }
    if (named(name, "Call-Id") || named(name, "i")) return call_id;
    if (named(name, "CSeq")) return str(cseq, 0) + space_str + cseq_method;
    if (named(name, "Content-Type") || named(name, "c")) return content_type;
    if (named(name, "Content-Length") || named(name, "l") || named(name, "Contact") || named(name, "m") ||
        named(name, "Route") || named(name, "Record-Route") || named(name, "Via") || named(name, "v"))
        return str();
    if (named(name, "Expires")) return expires;
    if (named(name, "Max-Forwards")) return str(max_forwards, 0);
    return get_other_header(name, "");
}

std::vector<str> sip_message::get_header_values(str_view name) const
{
    if (named(name, "From") || named(name, "f") || named(name, "To") || named(name, "t") ||
        named(name, "Call-Id") || named(name, "i") || named(name, "CSeq") || named(name, "Content-Type") ||
        named(name, "c") || named(name, "Content-Length") || named(name, "l") || named(name, "Expires") ||
        named(name, "Max-Forwards"))
        return std::vector<str>{get_header(name)};
    const std::vector<from_to_spec>* list = nullptr;
    if (named(name, "Contact") || named(name, "m")) list = &contacts;
    else if (named(name, "Route")) list = &routes;
    else if (named(name, "Record-Route")) list = &record_routes;
    else if (named(name, "path")) list = &paths;
    if (list) {
        std::vector<str> result;
        result.reserve(list->size());
        for (const from_to_spec& entry : *list) {
            sip_uri address(entry.addr_spec());
            result.push_back(address.serialize());
        }
        return result;
    }
    if (named(name, "Via") || named(name, "v")) return vias;
    // Credentials hold commas inside their values: whole values only.
    if (named(name, "Proxy-Authorization") || named(name, "Authorization"))
        return get_other_headers(name, "", false, ',');
    return get_other_headers(name, "", true, ',');
}

// ---- changes -------------------------------------------------------------

sip_message::header_kind sip_message::kind_of(const unsigned char* name, int length)
{
    if (length == 0) return header_kind::none;
    auto is = [&](const char* expected, int expected_length) {
        return length == expected_length && strncasecmp(reinterpret_cast<const char*>(name), expected,
                                                        size_t(length)) == 0;
    };
    // The first letter picks the few names to compare: most lines are other
    // headers and cost one switch.
    switch (name[0] | 0x20) {
    case 'f':
        if (is("From", 4) || is("f", 1)) return header_kind::from;
        break;
    case 't':
        if (is("To", 2) || is("t", 1)) return header_kind::to;
        break;
    case 'i':
        if (is("i", 1)) return header_kind::call_id;
        break;
    case 'c':
        if (is("Call-Id", 7)) return header_kind::call_id;
        if (is("CSeq", 4)) return header_kind::cseq;
        if (is("Content-Type", 12) || is("c", 1)) return header_kind::content_type;
        if (is("Content-Length", 14)) return header_kind::content_length;
        if (is("Contact", 7)) return header_kind::contact;
        break;
    case 'l':
        if (is("l", 1)) return header_kind::content_length;
        break;
    case 'm':
        if (is("m", 1)) return header_kind::contact;
        if (is("Max-Forwards", 12)) return header_kind::max_forwards;
        break;
    case 'e':
        if (is("Expires", 7)) return header_kind::expires;
        break;
    case 'r':
        if (is("Route", 5)) return header_kind::route;
        if (is("Record-Route", 12)) return header_kind::record_route;
        break;
    case 'p':
        if (is("path", 4)) return header_kind::path;
        break;
    case 'v':
        if (is("Via", 3) || is("v", 1)) return header_kind::via;
        break;
    default:
        break;
    }
    return header_kind::other;
}

void sip_message::store_field(header_kind kind, const str& value)
{
    switch (kind) {
    case header_kind::from:
        from = value;
        break;
    case header_kind::to:
        to = value;
        break;
    case header_kind::call_id:
        call_id = value;
        break;
    case header_kind::cseq: {
        // The number and the method are separated by runs of blanks.
        const unsigned char* p = value.peek_bytes();
        int length = value.length(), i = 0;
        while (i < length && p[i] == ' ') i++;
        int number_start = i;
        while (i < length && p[i] != ' ' && p[i] != '\r' && p[i] != '\n') i++;
        int number_stop = i;
        while (i < length && p[i] != ' ') i++;
        while (i < length && p[i] == ' ') i++;
        int method_start = i;
        while (i < length && p[i] != ' ' && p[i] != '\r' && p[i] != '\n') i++;
        cseq = read_header_unsigned(value.midstr(number_start, number_stop - number_start));
        cseq_method = value.midstr(method_start, i - method_start);
        break;
    }
    case header_kind::content_type:
        content_type = value;
        break;
    case header_kind::contact:
        add_contact(value);
        break;
    case header_kind::expires:
        expires = value;
        break;
    case header_kind::route:
        add_route(value);
        break;
    case header_kind::record_route:
        add_record_route(value);
        break;
    case header_kind::path:
        add_path(value);
        break;
    case header_kind::via:
        add_via(value);
        break;
    case header_kind::max_forwards:
        max_forwards = read_header_int(value);
        break;
    case header_kind::none:
    case header_kind::other:
    case header_kind::content_length:
        break;
    }
}

void sip_message::add_header(const str& name, const str& value)
{
    header_kind kind = kind_of(name.peek_bytes(), name.length());
    if (kind == header_kind::none || kind == header_kind::content_length) return;
    if (kind != header_kind::other) {
        store_field(kind, value);
        return;
    }
    // Received headers keep the order they arrived in, ahead of any added in
    // code, so that a relayed message keeps it too.
    int received_count = received_in_list();
    other_headers.insert(other_headers.begin() + received_count, header(name, value));
    received_headers = received_count + 1;
}

void sip_message::store_line(const str& text, int name_start, int name_length, int value_start, int value_length,
                             int& body_length, bool& length_given)
{
    header_kind kind = kind_of(text.peek_bytes() + name_start, name_length);
    switch (kind) {
    case header_kind::none:
        return;
    case header_kind::content_length:
        // The last length line counts.
        body_length = read_header_int(text.midstr(value_start, value_length));
        length_given = true;
        return;
    case header_kind::other: {
        // Built in place from the line: no copies of the pieces.
        int received_count = received_in_list();
        other_headers.emplace(other_headers.begin() + received_count, text, name_start, name_length, value_start,
                              value_length);
        received_headers = received_count + 1;
        return;
    }
    default:
        store_field(kind, text.midstr(value_start, value_length));
        return;
    }
}

void sip_message::add_other_header(const str& name, const str& value)
{
    other_headers.emplace_back(name, value);
}

void sip_message::forget_other_header(int index)
{
    if (index < received_in_list()) received_headers = received_in_list() - 1;
    other_headers.erase(other_headers.begin() + index);
}

void sip_message::set_other_header(const str& name, const str& value)
{
    for (int i = int(other_headers.size()) - 1; i >= 0; i--) {
        const str& entry = other_headers[size_t(i)].name;
        if (entry.empty() || entry.equals_nocase(name)) forget_other_header(i);
    }
    other_headers.emplace_back(name, value);
}

void sip_message::remove_other_header(const str& name, const str& compact_name)
{
    for (int i = int(other_headers.size()) - 1; i >= 0; i--) {
        const str& entry = other_headers[size_t(i)].name;
        if (entry.equals_nocase(name) || entry.equals_nocase(compact_name)) forget_other_header(i);
    }
}

void sip_message::add_contact(const str& text)
{
    split_name_addr_list(contacts, text);
}

void sip_message::add_route(const str& text)
{
    split_name_addr_list(routes, text);
}

void sip_message::add_record_route(const str& text)
{
    split_name_addr_list(record_routes, text);
}

void sip_message::add_path(const str& text)
{
    split_name_addr_list(paths, text);
}

void sip_message::add_via(const str& text)
{
    // Items end at commas outside double quotes, as in every comma list of
    // the system (get_list_item).
    const unsigned char* p = text.peek_bytes();
    int length = text.length();
    list_quote_state state = list_quote_state::outside;
    int item_start = 0;
    std::vector<std::pair<int, int>> items;
    for (int i = 0; i <= length; i++) {
        unsigned char c = i < length ? p[i] : ',';
        state = next_list_state(state, c);
        if (state != list_quote_state::outside || c != ',') continue;
        int start = item_start, stop = i;
        trim_bounds(p, start, stop);
        // An empty item ends the list: what follows it is not taken.
        if (stop == start) break;
        items.emplace_back(start, stop - start);
        item_start = i + 1;
    }
    for (const auto& [start, count] : items) vias.push_back(text.midstr(start, count));
}

void sip_message::clear()
{
    raw.clear();
    method.clear();
    from.clear();
    to.clear();
    call_id.clear();
    cseq_method.clear();
    expires.clear();
    reason.clear();
    request_uri.clear();
    version.clear();
    content_type.clear();
    vias.clear();
    routes.clear();
    record_routes.clear();
    paths.clear();
    contacts.clear();
    other_headers.clear();
    received_headers = 0;
    sdps.clear();
    bodies.clear();
    cseq = 0;
    status = 0;
}
