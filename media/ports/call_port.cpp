// What every unit of the media ports shares about a record: its log lines
// and the codec it sends.
#include "media/ports/call_port.h"

#include "server/engine_messages.h"
#include "runtime/log/log.h"

void log_port(const call_port& port, int category, int level, const str& text)
{
    const bool to_system = log_enabled(category, level);
    const bool to_domain = port.domain > 0 && log_enabled_for_domain(category, level, port.domain);
    if (!to_system && !to_domain) return;
    const str line = str::sprintf("Port %d: %s", str::make_arg(port.index), str::make_arg(text));
    log_add_with_domain(category, level, port.domain, line);
}

void call_port::set_send_codec(int codec_number)
{
    send_codec = codec_number;
    post_rtp_send_codec(index, get_send_codec_name());
}
