// The process-wide codec table, the static payload types and the codec
// preference list. They only grow after start-up: nothing is removed or
// renumbered while the process runs, so a number handed out stays valid.
#include "media/codecs/codec_table.h"

#include "runtime/settings/engine_settings.h"
#include "runtime/sync/mutex.h"

namespace {

// Readers on other threads may still run while the process exits, so the
// table is never destroyed.
struct codec_table {
    // Key (lower-cased name/rate) to number, in byte order: a name given with
    // two rates resolves to the key that sorts first.
    std::map<str, int> numbers;
    // Number to the text of its first registration.
    std::map<int, str> names;
    int next_number = 1;
};
codec_table& table = *new codec_table;

struct builtin_codec {
    const char* rtpmap;
    int payload_type;  // static or default payload type; -1 for none
};
// In the order of codec_id, from 1.
constexpr builtin_codec builtin_codecs[] = {
    {"telephone-event/8000", 101}, {"PCMU/8000", 0}, {"PCMA/8000", 8}, {"GSM/8000", 3},
    {"G726-32/8000", 96},          {"G722/8000", 9}, {"G729/8000", 18}, {"CN/8000", 13},
    {"L16/8000", -1},              {"L16L/8000", -1}, {"L16B/8000", -1},
};

struct codec_alias {
    const char* name;
    int codec;
};
constexpr codec_alias aliases[] = {
    {"ulaw", codec_id::pcmu},     {"alaw", codec_id::pcma},  {"gsm", codec_id::gsm},  {"cn", codec_id::cn},
    {"g729", codec_id::g729},     {"g726-32", codec_id::g726_32}, {"g722", codec_id::g722}, {"l16", codec_id::l16},
    {"l16l", codec_id::l16l},     {"l16b", codec_id::l16b},
};

// Only a name and a rate identify a format: the channel count is dropped,
// and G.729 Annex A decodes as G.729.
str codec_key(const str& rtpmap)
{
    str key = rtpmap.to_lower();
    const int first = key.find("/");
    if (first >= 0) {
        const int second = key.midstr(first + 1).find("/");
        if (second >= 0) key = key.leftstr(first + 1 + second);
    }
    if (key == "g729a/8000") key = str("g729/8000");
    return key;
}

// A payload type written as a number; longer numbers than any payload type
// are kept out of the 32-bit conversion, which would wrap them.
int number_value(const str& text)
{
    const str digits = text.trim(whitespace_str);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (digits.length() - (negative ? 1 : 0) > 9) return -1;
    return digits.to_int();
}

bool is_blank_byte(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

codec_map& default_codec_map = *new codec_map;
std::vector<int>& codec_preference = default_codec_map.codec_list;

int codec_map::get_codec(int payload_type) const
{
    const auto found = codec_of_payload_type.find(payload_type);
    return found == codec_of_payload_type.end() ? -1 : found->second;
}

int codec_map::get_payload_type(int codec) const
{
    const auto found = payload_type_of_codec.find(codec);
    return found == payload_type_of_codec.end() ? -1 : found->second;
}

void codec_map::add(int payload_type, int codec)
{
    codec_of_payload_type[payload_type] = codec;
    payload_type_of_codec[codec] = payload_type;
}

void codec_map::clear()
{
    codec_of_payload_type.clear();
    payload_type_of_codec.clear();
    codec_list.clear();
}

int register_codec(const str& rtpmap)
{
    const str key = codec_key(rtpmap);
    const auto found = table.numbers.find(key);
    if (found != table.numbers.end()) return found->second;
    const int number = table.next_number++;
    table.numbers.emplace(key, number);
    // A copy of its own: the text may be a narrow part of a whole SDP body.
    table.names.emplace(number, str(rtpmap.peek_bytes(), rtpmap.length()));
    return number;
}

int codec_from_name(const str& text)
{
    if (text.is_number()) return default_codec(number_value(text));
    str name = text.to_lower();
    if (name == "g729a") name = str("g729");
    for (const auto& [key, number] : table.numbers) {
        const int slash = key.find("/");
        if ((slash < 0 ? key : key.leftstr(slash)) == name) return number;
    }
    for (const codec_alias& alias : aliases) {
        if (name == alias.name) return alias.codec;
    }
    return 0;
}

str codec_name(int codec)
{
    const auto found = table.names.find(codec);
    return found == table.names.end() ? str() : found->second;
}

int default_codec(int payload_type)
{
    return default_codec_map.get_codec(payload_type);
}

int default_payload_type(int codec)
{
    return default_codec_map.get_payload_type(codec);
}

void init_codec_names()
{
    srv_run_mutex.must_own();
    for (const builtin_codec& builtin : builtin_codecs) {
        const int number = register_codec(str(builtin.rtpmap));
        if (builtin.payload_type >= 0) default_codec_map.add(builtin.payload_type, number);
    }
}

void init_codec_preference()
{
    srv_run_mutex.must_own();
    codec_preference.clear();
    str text = srv_read_registry(setting::codec_preference).trim(whitespace_str);
    while (!text.empty()) {
        int end = 0;
        while (end < text.length() && !is_blank_byte(text[end])) end++;
        const int codec = codec_from_name(text.leftstr(end));
        text = text.midstr(end).trim(whitespace_str);
        // A number without a static payload type names nothing; an unknown
        // name stays in as linear audio.
        if (codec >= 0) codec_preference.push_back(codec);
    }
    codec_preference.push_back(codec_id::telephone_event);
}

void clear_codec_table()
{
    table.numbers.clear();
    table.names.clear();
    table.next_number = 1;
    default_codec_map.clear();
}
