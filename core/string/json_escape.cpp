// JSON string escaping (the formatter's %j, the only JSON writer of the
// system) and the conversions between UTF-8 and 16-bit code units that it,
// the JSON parser and the SMS forms use.
#include "core/string/json_escape.h"

#include <cstdint>

#include "core/string/byte_sink.h"

namespace {

// Bytes are read by index, never through get_bytes: a raw pointer would pin
// the text's block, and a value cut from a large message could then never
// move to a small block.
unsigned int byte_at(const str& text, int position)
{
    return static_cast<unsigned char>(text[position]);
}

// Walks UTF-8 text and hands each 16-bit code unit to emit. Bytes that start
// no sequence stand for themselves; a two- or three-byte sequence with a bad
// continuation is dropped whole. Characters beyond the 16-bit range are
// skipped, unless keep_supplementary asks for them as surrogate pairs.
template <typename emit_t>
void for_each_unit(const str& text, bool keep_supplementary, emit_t emit)
{
    int n = text.length();
    auto continues = [&](int position) { return position < n && (byte_at(text, position) & 0xC0) == 0x80; };
    int i = 0;
    while (i < n) {
        unsigned int lead = byte_at(text, i);
        if (lead < 0x80 || (lead & 0xC0) == 0x80 || lead >= 0xFE) {
            emit(lead);
            i += 1;
        } else if ((lead & 0xE0) == 0xC0) {
            if (continues(i + 1)) emit((lead & 0x1F) << 6 | (byte_at(text, i + 1) & 0x3F));
            i += 2;
        } else if ((lead & 0xF0) == 0xE0) {
            if (continues(i + 1) && continues(i + 2))
                emit((lead & 0x0F) << 12 | (byte_at(text, i + 1) & 0x3F) << 6 | (byte_at(text, i + 2) & 0x3F));
            i += 3;
        } else if ((lead & 0xF8) == 0xF0) {
            if (keep_supplementary && continues(i + 1) && continues(i + 2) && continues(i + 3)) {
                uint32_t code = (lead & 0x07) << 18 | (byte_at(text, i + 1) & 0x3F) << 12 |
                                (byte_at(text, i + 2) & 0x3F) << 6 | (byte_at(text, i + 3) & 0x3F);
                if (code >= 0x10000 && code <= 0x10FFFF) {
                    code -= 0x10000;
                    emit(0xD800 + (code >> 10));
                    emit(0xDC00 + (code & 0x3FF));
                }
            }
            i += 4;
        } else if ((lead & 0xFC) == 0xF8) {
            i += 5;
        } else {
            i += 6;
        }
    }
}

void put_utf8(byte_sink& sink, unsigned int unit)
{
    unit &= 0xFFFF;
    if (unit < 0x80) {
        sink.put(static_cast<unsigned char>(unit));
    } else if (unit < 0x800) {
        sink.put(static_cast<unsigned char>(0xC0 + (unit >> 6)));
        sink.put(static_cast<unsigned char>(0x80 + (unit & 0x3F)));
    } else {
        sink.put(static_cast<unsigned char>(0xE0 + (unit >> 12)));
        sink.put(static_cast<unsigned char>(0x80 + ((unit >> 6) & 0x3F)));
        sink.put(static_cast<unsigned char>(0x80 + (unit & 0x3F)));
    }
}

bool needs_escape(unsigned int byte)
{
    return byte < 32 || byte > 126 || byte == '"' || byte == '\\';
}

} // namespace

str json_escape(const str& text)
{
    int n = text.length();
    int i = 0;
    while (i < n && !needs_escape(byte_at(text, i))) i++;
    if (i == n) return text;

    static const char hex[] = "0123456789ABCDEF";
    str result;
    byte_sink sink(result);
    // Characters beyond the 16-bit range are kept as surrogate pairs, the
    // way JSON writes them, rather than lost.
    for_each_unit(text, true, [&](unsigned int unit) {
        switch (unit) {
        case '"': sink.put("\\\""); return;
        case '\\': sink.put("\\\\"); return;
        case 8: sink.put("\\b"); return;
        case 12: sink.put("\\f"); return;
        case 10: sink.put("\\n"); return;
        case 13: sink.put("\\r"); return;
        case 9: sink.put("\\t"); return;
        }
        // Everything else outside printable ASCII, the vertical tab included
        // (JSON has no \v escape, and browsers reject a text that uses one),
        // goes in the \u form.
        if (unit < 32 || unit > 126) {
            sink.put("\\u");
            sink.put(static_cast<unsigned char>(hex[unit >> 12 & 15]));
            sink.put(static_cast<unsigned char>(hex[unit >> 8 & 15]));
            sink.put(static_cast<unsigned char>(hex[unit >> 4 & 15]));
            sink.put(static_cast<unsigned char>(hex[unit & 15]));
            return;
        }
        sink.put(static_cast<unsigned char>(unit));
    });
    sink.flush();
    return result;
}

str utf8_to_utf16(const str& text)
{
    str result;
    byte_sink sink(result);
    for_each_unit(text, false, [&](unsigned int unit) {
        sink.put(static_cast<unsigned char>(unit & 0xFF));
        sink.put(static_cast<unsigned char>(unit >> 8));
    });
    sink.flush();
    return result;
}

str utf16_unit_to_utf8(int unit)
{
    str result;
    byte_sink sink(result);
    put_utf8(sink, static_cast<unsigned int>(unit));
    sink.flush();
    return result;
}

str utf16be_to_utf8(const str& bytes)
{
    int n = bytes.length();
    auto unit_at = [&](int position) {
        unsigned int low = position + 1 < n ? byte_at(bytes, position + 1) : 0;
        return byte_at(bytes, position) << 8 | low;
    };
    str result;
    byte_sink sink(result);
    for (int i = 0; i < n; i += 2) {
        unsigned int unit = unit_at(i);
        // A surrogate pair is one character: four UTF-8 bytes, not two
        // three-byte halves that no UTF-8 reader accepts.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 2 < n) {
            unsigned int second = unit_at(i + 2);
            if (second >= 0xDC00 && second <= 0xDFFF) {
                uint32_t code = 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00);
                sink.put(static_cast<unsigned char>(0xF0 + (code >> 18)));
                sink.put(static_cast<unsigned char>(0x80 + ((code >> 12) & 0x3F)));
                sink.put(static_cast<unsigned char>(0x80 + ((code >> 6) & 0x3F)));
                sink.put(static_cast<unsigned char>(0x80 + (code & 0x3F)));
                i += 2;
                continue;
            }
        }
        put_utf8(sink, unit);
    }
    sink.flush();
    return result;
}
