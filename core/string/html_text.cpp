// Text for the places of an HTML page: plain text, attribute values, script
// literals. One pass each, output gathered in a byte_sink.
#include "core/string/html_text.h"

#include <cstring>

#include "core/string/byte_sink.h"

namespace {

bool line_end(char byte)
{
    return byte == '\r' || byte == '\n';
}

}  // namespace

// Bytes are read by index: a raw pointer would pin the text's block.
str text_to_html(const str& text)
{
    const int n = text.length();
    str result;
    byte_sink sink(result);
    // A browser folds a run of blanks into one; only the indentation is kept
    // as typed, since that is what carries meaning in a plain text.
    bool line_start = true;
    for (int i = 0; i < n; i++) {
        const char byte = text[i];
        if (line_end(byte)) {
            // One break takes at most two line-end bytes, so CR LF and LF CR
            // are one break whichever order a peer sent (and so is LF LF).
            if (i + 1 < n && line_end(text[i + 1])) i++;
            sink.put("<br>\n");
            line_start = true;
            continue;
        }
        if (byte == ' ' && line_start) {
            sink.put("&nbsp;");
            continue;
        }
        line_start = false;
        switch (byte) {
        case '<': sink.put("&#60;"); break;
        case '>': sink.put("&#62;"); break;
        case '&': sink.put("&#38;"); break;
        default: sink.put(byte);
        }
    }
    sink.flush();
    return result;
}

str html_to_text(const str& html)
{
    static const struct {
        const char* reference;
        char character;
    } references[] = {{"&#60;", '<'}, {"&#62;", '>'}, {"&#38;", '&'}, {"&#34;", '"'},  {"&#39;", '\''},
                      {"&lt;", '<'},  {"&gt;", '>'},  {"&amp;", '&'}, {"&quot;", '"'}, {"&nbsp;", ' '}};
    const int n = html.length();
    str result;
    byte_sink sink(result);
    for (int i = 0; i < n;) {
        const char byte = html[i];
        if (byte == '<' && i + 4 < n && html.midstr(i, 4).equals_nocase("<br>") && line_end(html[i + 4])) {
            i += 4;
            continue;
        }
        bool read_back = false;
        if (byte == '&') {
            for (const auto& r : references) {
                const int length = int(std::strlen(r.reference));
                if (i + length <= n && html.midstr(i, length) == r.reference) {
                    sink.put(r.character);
                    i += length;
                    read_back = true;
                    break;
                }
            }
        }
        if (!read_back) sink.put(html[i++]);
    }
    sink.flush();
    return result;
}

namespace {

// The bytes that can end an attribute value or open markup, as the decimal
// references html_escape writes; null for every other byte.
const char* attribute_reference(char byte)
{
    switch (byte) {
    case '"': return "&#34;";
    case '<': return "&#60;";
    case '>': return "&#62;";
    case '&': return "&#38;";
    case '\'': return "&#39;";
    default: return nullptr;
    }
}

// Three digits always: a shorter octal escape would run on into a digit
// that follows it in the text.
void put_octal(byte_sink& sink, unsigned char byte)
{
    sink.put('\\');
    sink.put(char('0' + (byte >> 6)));
    sink.put(char('0' + ((byte >> 3) & 7)));
    sink.put(char('0' + (byte & 7)));
}

}  // namespace

str html_escape(const str& text)
{
    const int n = text.length();
    int i = 0;
    while (i < n && !attribute_reference(text[i])) i++;
    if (i == n) return text;
    str result;
    byte_sink sink(result);
    for (i = 0; i < n; i++) {
        const char byte = text[i];
        const char* reference = attribute_reference(byte);
        if (reference) sink.put(reference);
        else sink.put(byte);
    }
    sink.flush();
    return result;
}

str js_octal_escape(const str& text)
{
    const int n = text.length();
    str result;
    byte_sink sink(result);
    for (int i = 0; i < n; i++) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        // The markup bytes too, although a literal only ends at its quote:
        // "</script>" inside a literal would still end the script element.
        if (byte < 0x20 || byte == '\\' || attribute_reference(char(byte))) put_octal(sink, byte);
        else sink.put(byte);
    }
    sink.flush();
    return result;
}

str backslash_escape(const str& text)
{
    const int n = text.length();
    str result;
    byte_sink sink(result);
    for (int i = 0; i < n; i++) {
        const char byte = text[i];
        if (byte == '"' || byte == '\\') sink.put('\\');
        sink.put(byte);
    }
    sink.flush();
    return result;
}
