// Fuzz target for the vCard property reader: the input's lines are joined
// three ways, with CR LF, with LF alone, and with CR LF and every line of
// two bytes or more folded once at a point the input chooses (RFC 6350
// 3.2). A property reads the same from all three, as one trimmed line, and
// only a card that names the property gives a value for it.
#include <cstddef>
#include <cstdint>

#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "integrations/carddav/carddav_sync.h"

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool holds_nocase(const str& text, const str& part)
{
    return text.to_lower().find(part.to_lower()) >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 20000) return 0;
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; i++) {
        const char c = char(data[i]);
        if (c == '\n') lines.emplace_back();
        else if (c != '\r') lines.back() += c;
    }
    std::string crlf, lf, folded;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& line = lines[i];
        if (i > 0) {
            crlf += "\r\n";
            lf += "\n";
            folded += "\r\n";
        }
        crlf += line;
        lf += line;
        if (line.size() >= 2) {
            const size_t at = 1 + uint8_t(line[0]) % (line.size() - 1);
            folded += line.substr(0, at) + "\r\n " + line.substr(at);
        } else {
            folded += line;
        }
    }
    // The card as its reader should see it, continuation lines joined on.
    std::string unfolded;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& line = lines[i];
        if (i > 0 && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            unfolded += line.substr(1);
            continue;
        }
        if (i > 0) unfolded += '\n';
        unfolded += line;
    }
    const str cards[] = {str(crlf.data(), int(crlf.size())), str(lf.data(), int(lf.size())),
                         str(folded.data(), int(folded.size()))};
    const std::string& first = lines.front();
    const size_t colon = first.find(':');
    const str names[] = {str("VERSION"), str("N"), str("FN"), str("TEL;TYPE=WORK"), str("tel;type=cell"),
                         str(first.data(), int(colon == std::string::npos ? first.size() : colon))};
    for (const str& name : names) {
        const str value = vcard_value(cards[0], name);
        check(vcard_value(cards[1], name) == value);
        check(vcard_value(cards[2], name) == value);
        check(!value.contains('\r') && !value.contains('\n'));
        if (!value.empty()) {
            check(!blank(value[0]) && !blank(value[value.length() - 1]));
            check(holds_nocase(str(unfolded.data(), int(unfolded.size())), name.trim(str(" \t"))));
        }
    }
    return 0;
}
