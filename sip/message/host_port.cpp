// Port numbers read from outside texts (URI ports, Via sent-by, rport) with a
// range check, so that an over-long number is refused instead of wrapping.
// get_host_part and get_port_part are defined with the runtime's address texts.
#include "sip/message/host_port.h"

#include "core/string/decimal.h"

int port_number(const str& text)
{
    str digits = text.trim(whitespace_str);
    const unsigned char* p = digits.peek_bytes();
    int n = digits.length();
    if (n == 0) return -1;
    const decimal_run port = read_decimal(p, n, 65535);
    if (port.digits != n || port.over) return -1;
    return int(port.value);
}
