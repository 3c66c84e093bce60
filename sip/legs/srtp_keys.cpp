// The SRTP keys of a call leg: the peer's (from its SDES crypto line) and
// the leg's own, each put to use only when it changed, so that the calls for
// every re-INVITE, new SSRC and start of sending cost nothing; and both
// forgotten when a new dialog starts on the port. Keys never reach a log.
// srv_run_mutex held by every caller.
#include "core/text/encoding.h"
#include "core/text/string_constants.h"
#include "media/ports/call_port.h"
#include "runtime/log/log.h"

namespace {

// Exported by the DTLS engine: two master keys, then two master salts.
constexpr int dtls_material_bytes = 60;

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
    srtp.rx.set_key(srtp_rx_key);
    log_keys(*this, "rx", any_ssrc);
}

void call_port::setup_srtp_tx()
{
    if (installed_tx_key == srtp_tx_key && installed_tx_ssrc == ssrc) return;
    installed_tx_key = srtp_tx_key;
    installed_tx_ssrc = ssrc;
    // A new SSRC under the same key is a new stream of the context.
    srtp.tx.ensure_key(srtp_tx_key);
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
    srtp.clear();
}

bool call_port::set_dtls_keys(const str& material, int protection_profile, const str& mki, const str& connection_end)
{
    // RFC 5764 4.1.2: SRTP_AES128_CM_HMAC_SHA1_80 and _32. Others name
    // ciphers this port does not have, or no authentication at all.
    const str* suite = protection_profile == 1   ? &s_AES_CM_128_HMAC_SHA1_80
                       : protection_profile == 2 ? &s_AES_CM_128_HMAC_SHA1_32
                                                 : nullptr;
    if (suite == nullptr || material.length() < dtls_material_bytes) {
        log_port(*this, log_category::MEDIA, 3,
                 str::sprintf("Refused DTLS-SRTP keys of profile %d", str::make_arg(protection_profile)));
        return false;
    }
    // Client key, server key, client salt, server salt.
    const str client = material.midstr(0, 16) + material.midstr(32, 14);
    const str server = material.midstr(16, 16) + material.midstr(46, 14);
    const bool client_end = connection_end == "client";
    crypto_local_suite = *suite;
    crypto_tag = protection_profile == 1 ? 2 : 1;
    srtp_tag_length = srtp_suite_tag_length(*suite);
    if (!mki.empty()) {
        srtp_rx_mki = mki.field(0, ':').to_int();
        srtp_rx_mki_length = mki.field(1, ':').to_int();
    }
    srtp_tx_key = client_end ? client : server;
    srtp_rx_key = client_end ? server : client;
    setup_srtp_tx();
    setup_srtp_rx();
    return true;
}
