// Switching a call leg's media port from RTP to T.38 fax reception: by the
// control half's StartT38 or by the peer's offer of an image stream; the
// port's own T.38 description and the peer's T.38 address. Runs under
// srv_run_mutex on the SIP thread or the engine timer thread.
#include <sys/stat.h>

#include "core/text/text_utils.h"
#include "media/ports/call_port.h"
#include "media/ports/rtp_thread.h"
#include "runtime/log/log.h"
#include "sip/legs/leg_sdp.h"

namespace {

const str s_image("image");
const str s_udptl("udptl");

bool is_fax_stream(const m_line& media) { return media.media == s_image && media.protocol == s_udptl; }

// Numbers the faxes accepted from offers. A name already on disk, from
// before a restart, is passed over so that no fax replaces an earlier one.
int fax_counter GUARDED_BY(srv_run_mutex) = 1;

str next_fax_name() REQUIRES(srv_run_mutex)
{
    for (;;) {
        str name = str::sprintf("fax-%d.pdf", str::make_arg(fax_counter));
        fax_counter += 1;
        str path = name;
        path += char(0);
        struct stat info;
        if (::lstat(path.get_chars(), &info) != 0) return name;
    }
}

int local_t38_port(const call_port& port)
{
    return port.t38_socket4.open() ? port.t38_socket4.get_port() : port.t38_socket6.get_port();
}

void point_sockets(call_port& port)
{
    if (port.t38_destination.address.length() == 4) port.t38_socket4.set(port.t38_destination);
    else if (port.t38_destination.address.length() == 16) port.t38_socket6.set(port.t38_destination);
}

}  // namespace

void call_port::start_t38(const str& file_name, bool send_offer)
{
    str identity = from.display_name();
    if (identity.empty()) identity = from.addr_spec().get_user();
    if (!t.empty()) {
        log_port(*this, log_category::MEDIA, 6, str::sprintf("Set FAX filename to %s ", str::make_arg(file_name)));
        t.set_callerid(identity, file_name);
        return;
    }
    // The fax uses the sockets the call's RTP had; RTCP stays where it is.
    t38_socket4 = rtp_socket4;
    t38_socket6 = rtp_socket6;
    rtp_socket4.reset();
    rtp_socket6.reset();
    packet_size = 20;
    set_t38_sdp();
    if (send_offer) send_invite();
    t.set_port(index);
    t.set_callerid(identity, file_name);
    media_sockets_changed(index);
}

void call_port::set_t38_sdp()
{
    local_sdp.session_version = increment_number(local_sdp.session_version);
    m_line media;
    media.media = s_image;
    media.port = str(local_t38_port(*this), 1);
    media.protocol = s_udptl;
    media.formats.push_back(str("t38"));
    for (const char* line : {"a=T38FaxVersion:0", "a=T38MaxBitRate:14400", "a=T38FaxRateManagement:transferredTCF",
                             "a=T38FaxUdpEC:t38UDPRedundancy"})
        media.lines.push_back(str(line));
    local_sdp.m_lines.clear();
    local_sdp.m_lines.push_back(media);
}

bool call_port::accept_t38_offer(const sdp& offer)
{
    start_t38(next_fax_name(), false);
    for (const m_line& media : offer.m_lines) {
        if (!is_fax_stream(media)) continue;
        t38_destination.port = media.port.to_int();
        const str address = media_connection_address(media, str());
        if (!address.empty()) t38_destination.address = address;
        m_line answer = media;
        answer.port = str(local_t38_port(*this), 1);
        local_sdp.session_version = increment_number(local_sdp.session_version);
        local_sdp.m_lines.clear();
        local_sdp.m_lines.push_back(answer);
        send_invite_response(200, str("Ok"), local_sdp);
    }
    point_sockets(*this);
    t.restart();
    return true;
}

void call_port::read_t38_destination(const sdp& description)
{
    t38_destination.clear();
    t38_destination.address = sdp_address(description.connection_address);
    for (const m_line& media : description.m_lines) {
        if (!is_fax_stream(media)) continue;
        t38_destination.port = media.port.to_int();
        t38_destination.address = media_connection_address(media, t38_destination.address);
    }
    point_sockets(*this);
    t.restart();
}
