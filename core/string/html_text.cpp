// Plain text for an HTML page. One pass, output gathered in a byte_sink.
#include "core/string/html_text.h"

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
