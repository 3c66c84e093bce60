// The text formatter behind str::sprintf and the per-thread argument stack it
// reads. Call sites put each argument in a slot with str::make_arg and pass the
// slot numbers; str::format prints them and gives the slots back.
#include <cstring>

#include "core/string/decimal.h"
#include "core/string/json_escape.h"
#include "core/string/str.h"
#include "core/string/xml_escape.h"

namespace {

constexpr int arg_slot_count = 256;

enum arg_type : int32_t {
    arg_int = 0,
    arg_unsigned = 1,
    arg_char = 2,
    arg_str = 3,
    arg_cstring = 4,
};

struct arg_slot {
    int32_t type;
    union {
        int32_t number;
        str* text;          // heap copy sharing the argument's buffer
        const char* chars;  // the caller's C string, alive until formatted
    };
};

// Per thread, so formatting needs no lock. Zero-initialised: all slots free.
struct arg_stack {
    arg_slot slots[arg_slot_count];
    int top;
};

thread_local arg_stack stack;

// Widths come from format texts in code, but an absurd one must neither
// overflow nor ask for gigabytes of blanks.
constexpr int max_width = 100000;

const char upper_hex[] = "0123456789ABCDEF";
const char lower_hex[] = "0123456789abcdef";

arg_slot& claim_slot(str::arg_t& index)
{
    index.slot = str::next_arg_slot();
    arg_slot& slot = stack.slots[index.slot];
    // Only a thread past its 256 slots reuses slot 255 while it is still
    // taken; the earlier copy must not leak.
    if (slot.type == arg_str) delete slot.text;
    slot.type = arg_int;
    return slot;
}

void release_args(int count)
{
    arg_stack& args = stack;
    for (int i = 0; i < count && args.top > 0; i++) {
        args.top--;
        arg_slot& slot = args.slots[args.top];
        if (slot.type == arg_str) delete slot.text;
        slot.type = arg_int;
        slot.number = 0;
    }
}

// Decimal digits of a 32-bit value, zero-filled to min_digits when that is
// 1 to 10; a '-' counts as one of the characters.
int decimal_text(char* out, bool negative, uint32_t magnitude, int min_digits)
{
    int n = 0;
    if (negative) {
        out[n++] = '-';
        min_digits--;
    }
    static const uint32_t powers[10] = {1000000000u, 100000000u, 10000000u, 1000000u, 100000u,
                                        10000u,      1000u,      100u,      10u,      1u};
    bool printed = false;
    for (int position = 10; position >= 1; position--) {
        uint32_t digit = magnitude / powers[10 - position] % 10;
        if (digit != 0 || printed || position == 1 || position == min_digits) {
            out[n++] = char('0' + digit);
            printed = true;
        }
    }
    return n;
}

int signed_text(char* out, int32_t value, int min_digits)
{
    bool negative = value < 0;
    uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    return decimal_text(out, negative, magnitude, min_digits);
}

// Hex digits of value without leading zeros, then cut or zero-filled to the
// last `digits` characters; 0 digits means no filling.
int hex_text(char* out, uint32_t value, int digits)
{
    char text[16] = {'0', '0', '0', '0', '0', '0', '0', '0'};
    int n = 8;
    char reversed[8];
    int count = 0;
    do {
        reversed[count++] = upper_hex[value & 15];
        value >>= 4;
    } while (value != 0);
    while (count > 0) text[n++] = reversed[--count];
    int from = 8;
    if (digits < 0) from = n;
    else if (digits > 0) from = digits >= n ? 0 : n - digits;
    std::memcpy(out, text + from, size_t(n - from));
    return n - from;
}

void append_blanks(str& result, int count)
{
    static const char blanks[64] = {
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    while (count > 0) {
        int n = count < 64 ? count : 64;
        result.append(blanks, n);
        count -= n;
    }
}

void append_hex_bytes(str& result, const str& bytes, const char* digits)
{
    char chunk[256];
    int used = 0;
    int length = bytes.length();
    for (int i = 0; i < length; i++) {
        // Indexing rather than get_bytes: a raw pointer would pin the
        // argument's block and stop it from ever being compacted.
        auto byte = static_cast<unsigned char>(bytes[i]);
        chunk[used++] = digits[byte >> 4];
        chunk[used++] = digits[byte & 15];
        if (used == int(sizeof chunk)) {
            result.append(chunk, used);
            used = 0;
        }
    }
    result.append(chunk, used);
}

void append_decimal(str& result, int32_t value, bool zero_flag, int width)
{
    char text[16];
    if (zero_flag || width == 0) {
        result.append(text, signed_text(text, value, width));
        return;
    }
    int n = signed_text(text, value, width);
    if (n < width) append_blanks(result, width - n);
    result.append(text, n);
}

void print(str& result, const char* format_text, int count, const str::arg_t* slots)
{
    const arg_stack& args = stack;
    int next = 0;
    const char* p = format_text;
    const char* const format_end = format_text + std::strlen(format_text);
    for (;;) {
        const char* run = p;
        while (*p != 0 && *p != '%') p++;
        if (p > run) result.append(run, int(p - run));
        if (*p == 0) return;
        p++;
        bool zero_flag = *p == '0';
        const decimal_run width_digits = read_decimal(p, int(format_end - p), max_width);
        int width = width_digits.over ? max_width : int(width_digits.value);
        p += width_digits.digits;
        char c = *p;
        if (c == 0) return;
        p++;

        if (c == '%') {
            result.append('%');
            continue;
        }
        if (!std::strchr("ducsSxhHmj", c)) continue;

        // Every conversion letter uses up one argument, printable or not.
        const arg_slot* slot = nullptr;
        if (next < count && slots) {
            int index = slots[next].slot;
            if (index >= 0 && index < arg_slot_count) slot = &args.slots[index];
        }
        next++;
        if (!slot) continue;
        bool is_integer = slot->type == arg_int || slot->type == arg_unsigned || slot->type == arg_char;
        char text[16];
        switch (c) {
        case 'd':
            if (is_integer) append_decimal(result, slot->number, zero_flag, width);
            break;
        case 'u':
            if (is_integer) result.append(text, decimal_text(text, false, uint32_t(slot->number), 0));
            break;
        case 'c':
            if (is_integer) result.append(char(slot->number));
            break;
        case 'x':
            if (is_integer) result.append(text, hex_text(text, uint32_t(slot->number), 4));
            break;
        case 's':
            if (slot->type == arg_str) result += *slot->text;
            break;
        case 'S':
            if (slot->type == arg_cstring && slot->chars) result.append(slot->chars, int(std::strlen(slot->chars)));
            break;
        case 'h':
            if (slot->type == arg_str) append_hex_bytes(result, *slot->text, lower_hex);
            break;
        case 'H':
            if (slot->type == arg_str) append_hex_bytes(result, *slot->text, upper_hex);
            break;
        case 'm':
            if (slot->type == arg_str) result += xml_escape(*slot->text);
            break;
        case 'j':
            if (slot->type == arg_str) {
                result.append('"');
                result += json_escape(*slot->text);
                result.append('"');
            }
            break;
        }
    }
}

} // namespace

int str::next_arg_slot()
{
    arg_stack& args = stack;
    int n = args.top;
    args.top = n + 1;
    if (n < arg_slot_count) return n;
    args.top = arg_slot_count - 1;
    return arg_slot_count - 1;
}

str::arg_t str::make_arg(int value)
{
    arg_t index;
    arg_slot& slot = claim_slot(index);
    slot.type = arg_int;
    slot.number = value;
    return index;
}

str::arg_t str::make_arg(unsigned int value)
{
    arg_t index;
    arg_slot& slot = claim_slot(index);
    slot.type = arg_unsigned;
    slot.number = static_cast<int32_t>(value);
    return index;
}

str::arg_t str::make_arg(char value)
{
    arg_t index;
    arg_slot& slot = claim_slot(index);
    slot.type = arg_char;
    slot.number = static_cast<signed char>(value);
    return index;
}

str::arg_t str::make_arg(unsigned char value)
{
    arg_t index;
    arg_slot& slot = claim_slot(index);
    slot.type = arg_char;
    slot.number = value;
    return index;
}

str::arg_t str::make_arg(const str& value)
{
    arg_t index;
    arg_slot& slot = claim_slot(index);
    // The type is set only once the copy exists, so a slot never claims a
    // copy it does not hold.
    slot.text = new str(value);
    slot.type = arg_str;
    return index;
}

str::arg_t str::make_arg(const char* value)
{
    arg_t index;
    arg_slot& slot = claim_slot(index);
    slot.type = arg_cstring;
    slot.chars = value;
    return index;
}

void str::format(str& result, const char* format_text, int count, const arg_t* slots)
{
    result.clear();
    if (format_text) print(result, format_text, count, slots);
    release_args(count);
}

str str::to_hex(unsigned int value, int digits)
{
    char text[16];
    return str(text, hex_text(text, value, digits));
}
