// Port numbers read from outside texts (URI ports, Via sent-by, rport) with a
// range check, so that an over-long number is refused instead of wrapping.
// get_host_part and get_port_part are defined with the runtime's address texts.
#include "sip/message/host_port.h"

int port_number(const str& text)
{
    str digits = text.trim(whitespace_str);
    const unsigned char* p = digits.peek_bytes();
    int n = digits.length();
    if (n == 0) return -1;
    int value = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9') return -1;
        value = value * 10 + (p[i] - '0');
        if (value > 65535) return -1;
    }
    return value;
}
