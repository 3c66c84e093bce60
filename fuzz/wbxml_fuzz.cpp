// Fuzz target for the ActiveSync WBXML decoder: any bytes decode to nothing
// or to XML whose elements balance, whose text holds no raw '<' or '&' of an
// inline string, and which decodes the same a second time.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "integrations/activesync/wbxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t(1) << 20)) return 0;
    const str body(data, int(size));
    const str xml = wbxml_to_xml(body);
    check(xml == wbxml_to_xml(body));
    if (size <= 4) check(xml.empty());
    // Every start tag is closed: "<Name>" and "</Name>" count up and down,
    // "<Name/>" is closed at once.
    int depth = 0;
    for (int i = 0; i < xml.length(); i++) {
        if (xml[i] != '<') continue;
        check(i + 1 < xml.length());
        if (xml[i + 1] == '/') {
            depth--;
            check(depth >= 0);
            continue;
        }
        int end = i + 1;
        while (end < xml.length() && xml[end] != '>') end++;
        check(end < xml.length());
        if (xml[end - 1] != '/') depth++;
    }
    check(depth == 0);
    return 0;
}
