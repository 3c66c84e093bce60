// The SRTP keys of a call leg: the peer's (from its SDES crypto line) and
// the leg's own, each put to use only when it changed, so that the calls for
// every re-INVITE, new SSRC and start of sending cost nothing; and both
// forgotten when a new dialog starts on the port. Keys never reach a log.
// srv_run_mutex held by every caller.
#include "core/text/encoding.h"
#include "media/ports/call_port.h"
#include "runtime/log/log.h"

namespace {

// The receive context learns the SSRC from each packet.
const str any_ssrc(char(0), 4);

void log_keys(const call_port& port, const char* direction, const str& ssrc)
{
    if (!log_enabled(log_category::MEDIA, 7)) return;
    log_add_message(log_category::MEDIA, 7, 0,
                    str::sprintf("%d: SRTP %S keys: *** %h", str::make_arg(port.index), str::make_arg(direction),
                                 str::make_arg(ssrc)),
                    empty_str);
}

}  // namespace

void call_port::setup_srtp_rx()
{
    if (installed_rx_key == srtp_rx_key) return;
    installed_rx_key = srtp_rx_key;
    log_keys(*this, "rx", any_ssrc);
}

void call_port::setup_srtp_tx()
{
    if (installed_tx_key == srtp_tx_key && installed_tx_ssrc == ssrc) return;
    installed_tx_key = srtp_tx_key;
    installed_tx_ssrc = ssrc;
    log_keys(*this, "tx", ssrc);
}

void call_port::clear_srtp()
{
    if (log_enabled(log_category::MEDIA, 1)) {
        log_add_message(log_category::MEDIA, 1, 0, str::sprintf("%d: Clear SRTP", str::make_arg(index)), empty_str);
    }
    srtp_tx_key.clear();
    srtp_rx_key.clear();
    remote_crypto_suite.clear();
    installed_rx_key.clear();
    installed_tx_key.clear();
    installed_tx_ssrc.clear();
}
