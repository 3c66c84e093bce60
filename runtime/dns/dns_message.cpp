// DNS wire format of the resolver: building queries and decoding responses
// into dns_answer. Every length, count and pointer comes from the network and
// is checked against the message before it is used.
#include "runtime/dns/dns_message.h"

#include "runtime/net/ip_address.h"

namespace {

// Reads big-endian integers from a message; the caller checks the bounds.
struct wire {
    const unsigned char* p;
    int length;

    explicit wire(const str& message) : p(message.peek_bytes()), length(message.length()) {}
    // True when count bytes from position lie inside the message.
    bool fits(int64_t position, int64_t count) const
    {
        return position >= 0 && count >= 0 && position + count <= int64_t(length);
    }
    int u16(int position) const { return (p[position] << 8) | p[position + 1]; }
    uint32_t u32(int position) const
    {
        return (uint32_t(p[position]) << 24) | (uint32_t(p[position + 1]) << 16) |
               (uint32_t(p[position + 2]) << 8) | uint32_t(p[position + 3]);
    }
};

char lower(unsigned char c)
{
    return char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

bool is_trim_byte(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A byte that would split a cached field or line, or garble a log line.
bool breaks_layout(unsigned char c)
{
    return c <= 0x20 || c == 0x7f;
}

str decimal(uint32_t value)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    str text;
    while (n > 0) text.append(digits[--n]);
    return text;
}

// A <character-string> of RFC 1035 3.3 inside the RDATA: one length byte and
// that many bytes.
bool read_character_string(const wire& w, int& position, int rdata_end, str& text)
{
    if (position >= rdata_end) return false;
    int n = w.p[position];
    if (int64_t(position) + 1 + n > rdata_end) return false;
    text = str(w.p + position + 1, n);
    position += 1 + n;
    return true;
}

// A NAPTR text (RFC 3403 4.1: UTF-8) the cache and its views can carry:
// well-formed UTF-8 (RFC 3629) without blanks or control bytes. A broken
// sequence would swallow the bytes after it wherever the text is decoded.
bool text_is_safe(const str& text)
{
    const unsigned char* p = text.peek_bytes();
    const int n = text.length();
    for (int i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (breaks_layout(c)) return false;
            i++;
            continue;
        }
        int more = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) more = 1;
        else if (c == 0xe0) more = 2, low = 0xa0;
        else if (c >= 0xe1 && c <= 0xec) more = 2;
        else if (c == 0xed) more = 2, high = 0x9f;
        else if (c >= 0xee && c <= 0xef) more = 2;
        else if (c == 0xf0) more = 3, low = 0x90;
        else if (c >= 0xf1 && c <= 0xf3) more = 3;
        else if (c == 0xf4) more = 3, high = 0x8f;
        else return false;
        if (i + more >= n) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (int k = 2; k <= more; k++)
            if (p[i + k] < 0x80 || p[i + k] > 0xbf) return false;
        i += 1 + more;
    }
    return true;
}

// The fields of one record's RDATA, turned into the cache's text.
void decode_rdata(const str& message, const wire& w, int rdata, int rdlength, dns_record& record)
{
    const int rdata_end = rdata + rdlength;
    switch (record.type) {
    case dns_rr_a:
        if (rdlength != 4) break;
        record.value = decimal(w.p[rdata]) + "." + decimal(w.p[rdata + 1]) + "." + decimal(w.p[rdata + 2]) + "." +
                       decimal(w.p[rdata + 3]);
        return;
    case dns_rr_aaaa:
        if (rdlength != 16) break;
        record.value = ip_to_text(str(w.p + rdata, 16), true);
        return;
    case dns_rr_cname: {
        str target;
        int next = 0;
        if (!read_dns_name(message, rdata, target, next) || next > rdata_end) break;
        record.target = target;
        if (!valid_dns_name(target)) {
            record.problem = dns_record::invalid_name;
            record.offending = target;
            return;
        }
        record.value = target;
        return;
    }
    case dns_rr_srv: {
        if (rdlength < 7) break;
        const int priority = w.u16(rdata), weight = w.u16(rdata + 2), port = w.u16(rdata + 4);
        str target;
        int next = 0;
        if (!read_dns_name(message, rdata + 6, target, next) || next > rdata_end) break;
        record.target = target;
        if (port == 0) {
            record.problem = dns_record::srv_port_zero;
            return;
        }
        if (!valid_dns_name(target)) {
            record.problem = dns_record::invalid_name;
            record.offending = target;
            return;
        }
        record.value = decimal(uint32_t(priority)) + " " + decimal(uint32_t(weight)) + " " + target + " " +
                       decimal(uint32_t(port));
        return;
    }
    case dns_rr_naptr: {
        if (rdlength < 4) break;
        const int order = w.u16(rdata), preference = w.u16(rdata + 2);
        int position = rdata + 4;
        str fields[3];
        bool read = true;
        for (str& field : fields) read = read && read_character_string(w, position, rdata_end, field);
        str replacement;
        int next = 0;
        if (!read || !read_dns_name(message, position, replacement, next) || next > rdata_end) break;
        for (const str& field : fields) {
            if (!text_is_safe(field)) {
                record.problem = dns_record::invalid_name;
                record.offending = field;
                return;
            }
        }
        if (!valid_dns_name(replacement)) {
            record.problem = dns_record::invalid_name;
            record.offending = replacement;
            return;
        }
        str line = decimal(uint32_t(order)) + " " + decimal(uint32_t(preference));
        for (const str& field : fields) {
            line += ' ';
            if (field.empty()) line += '-';
            else line += field;
        }
        line += ' ';
        line += replacement;
        record.value = line;
        return;
    }
    default:
        return;
    }
    record.problem = dns_record::malformed;
}

// The smallest MINIMUM (bounded by the record's TTL) of an SOA record.
void read_soa(const str& message, const wire& w, int rdata, int rdlength, uint32_t ttl, int64_t& negative_ttl)
{
    const int rdata_end = rdata + rdlength;
    str mname, rname;
    int next = 0;
    if (!read_dns_name(message, rdata, mname, next) || next > rdata_end) return;
    if (!read_dns_name(message, next, rname, next) || int64_t(next) + 20 > rdata_end) return;
    // SERIAL, REFRESH, RETRY, EXPIRE, then MINIMUM.
    const uint32_t minimum = w.u32(next + 16);
    // RFC 2181 8: a TTL with the top bit set counts as 0.
    const int64_t own_ttl = (ttl & 0x80000000u) ? 0 : int64_t(ttl);
    const int64_t minimum_ttl = (minimum & 0x80000000u) ? 0 : int64_t(minimum);
    const int64_t lifetime = minimum_ttl < own_ttl ? minimum_ttl : own_ttl;
    if (negative_ttl < 0 || lifetime < negative_ttl) negative_ttl = lifetime;
}

} // namespace

int dns_query_type(int type_code)
{
    switch (type_code) {
    case dns_code_srv:
        return dns_rr_srv;
    case dns_code_naptr:
        return dns_rr_naptr;
    case dns_code_aaaa:
        return dns_rr_aaaa;
    default:
        return dns_rr_a;
    }
}

str build_dns_query(const str& name, int id, int type_code)
{
    str query(static_cast<unsigned char>((id >> 8) & 0xff), static_cast<unsigned char>(id & 0xff),
              static_cast<unsigned char>(0x01), static_cast<unsigned char>(0x00));
    query += str(static_cast<unsigned char>(0), static_cast<unsigned char>(1), static_cast<unsigned char>(0),
                 static_cast<unsigned char>(0));
    query += str(static_cast<unsigned char>(0), 4);

    const unsigned char* p = name.peek_bytes();
    const int length = name.length();
    int wire_length = 1;  // the root byte
    int position = 0;
    while (position < length && p[position] == '.') position++;
    while (position < length) {
        int stop = position;
        while (stop < length && p[stop] != '.') stop++;
        int start = position, end = stop;
        while (start < end && is_trim_byte(p[start])) start++;
        while (end > start && is_trim_byte(p[end - 1])) end--;
        if (start == end) break;
        const int label = end - start;
        wire_length += 1 + label;
        if (label > max_dns_label || wire_length > max_dns_name_wire) return str();
        query.append(char(label));
        for (int i = start; i < end; i++) query.append(lower(p[i]));
        position = stop;
        while (position < length && p[position] == '.') position++;
    }
    const int qtype = dns_query_type(type_code);
    query += str(static_cast<unsigned char>(0), static_cast<unsigned char>(qtype >> 8),
                 static_cast<unsigned char>(qtype & 0xff));
    query += str(static_cast<unsigned char>(0), static_cast<unsigned char>(1));
    return query;
}

int dns_message_id(const str& message)
{
    return (static_cast<unsigned char>(message[0]) << 8) | static_cast<unsigned char>(message[1]);
}

bool read_dns_name(const str& message, int position, str& name, int& next)
{
    name.clear();
    const wire w(message);
    int floor = position;  // every pointer must point below this
    bool jumped = false;
    int wire_length = 1;
    while (true) {
        if (!w.fits(position, 1)) return false;
        const int b = w.p[position];
        if (b >= 0xc0) {
            if (!w.fits(position, 2)) return false;
            const int target = ((b & 0x3f) << 8) | w.p[position + 1];
            if (target >= floor || target >= position) return false;
            if (!jumped) next = position + 2;
            jumped = true;
            floor = target;
            position = target;
            continue;
        }
        // 0x40 and 0x80: extended and reserved label types (RFC 6891 5).
        if (b >= 0x40) return false;
        if (b == 0) {
            if (!jumped) next = position + 1;
            return true;
        }
        wire_length += 1 + b;
        if (wire_length > max_dns_name_wire || !w.fits(position + 1, b)) return false;
        if (!name.empty()) name.append('.');
        for (int i = 1; i <= b; i++) name.append(lower(w.p[position + i]));
        position += 1 + b;
    }
}

bool valid_dns_name(const str& name)
{
    const unsigned char* p = name.peek_bytes();
    for (int i = 0; i < name.length(); i++)
        if (p[i] >= 0x80 || breaks_layout(p[i])) return false;
    return true;
}

bool decode_dns_answer(const str& message, dns_answer& answer)
{
    answer = dns_answer();
    const wire w(message);
    if (w.length < 12 || w.length > max_dns_message) return false;
    // QR set, opcode 0; AA, TC and RD are not looked at.
    if ((w.p[2] & 0xf8) != 0x80) return false;
    answer.id = w.u16(0);
    answer.rcode = w.p[3] & 0x0f;
    if (answer.rcode != 0 && answer.rcode != 2 && answer.rcode != 3 && answer.rcode != 5) return false;
    const int qdcount = w.u16(4), ancount = w.u16(6), nscount = w.u16(8);

    int position = 12;
    answer.question_count = qdcount;
    for (int i = 0; i < qdcount; i++) {
        int next = 0;
        if (!read_dns_name(message, position, answer.question_name, next) || !w.fits(next, 4)) return false;
        answer.question_type = w.u16(next);
        answer.question_class = w.u16(next + 2);
        position = next + 4;
    }

    // One record's fixed part; false when it does not fit.
    auto read_record = [&](str& owner, int& type, int& rclass, uint32_t& ttl, int& rdata, int& rdlength) {
        int next = 0;
        if (!read_dns_name(message, position, owner, next) || !w.fits(next, 10)) return false;
        type = w.u16(next);
        rclass = w.u16(next + 2);
        ttl = w.u32(next + 4);
        rdlength = w.u16(next + 8);
        rdata = next + 10;
        if (!w.fits(rdata, rdlength)) return false;
        position = rdata + rdlength;
        return true;
    };

    str owner;
    int type = 0, rclass = 0, rdata = 0, rdlength = 0;
    uint32_t ttl = 0;
    for (int i = 0; i < ancount; i++) {
        if (i >= max_dns_answer_records || !read_record(owner, type, rclass, ttl, rdata, rdlength)) {
            answer.complete = false;
            return true;
        }
        if (answer.rcode != 0 || rclass != 1) continue;
        if (type != dns_rr_a && type != dns_rr_aaaa && type != dns_rr_cname && type != dns_rr_srv &&
            type != dns_rr_naptr)
            continue;
        dns_record record;
        record.owner = owner;
        record.type = type;
        record.ttl = int32_t(ttl);
        decode_rdata(message, w, rdata, rdlength, record);
        answer.answers.push_back(record);
    }
    for (int i = 0; i < nscount; i++) {
        if (i >= max_dns_authority_records || !read_record(owner, type, rclass, ttl, rdata, rdlength)) {
            answer.complete = false;
            return true;
        }
        if (type == dns_rr_soa && rclass == 1) read_soa(message, w, rdata, rdlength, ttl, answer.negative_ttl);
    }
    return true;
}
