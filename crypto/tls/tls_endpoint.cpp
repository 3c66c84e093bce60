// The endpoint's set-up, start and restart, the DTLS retransmission schedule,
// the version tests and the log and trace lines (TLS category, system log and
// the tenant domain's log).
#include <vector>

#include "core/text/encoding.h"
#include "crypto/tls/tls.h"
#include "runtime/log/log.h"

namespace {

std::vector<str>& ca_names()
{
    static auto* names = new std::vector<str>;
    return *names;
}

}  // namespace

void tls::set_description(const str& text)
{
    description = text + str(": ");
}

void tls::set_distinguished_names(const std::vector<str>& names)
{
    ca_names() = names;
}

const std::vector<str>& tls::distinguished_names()
{
    return ca_names();
}

void tls::reset()
{
    static_cast<tls_state&>(*this) = tls_state();
}

void tls::start_client()
{
    params.entity = 1;
    send_client_hello();
}

void tls::start_dtls(bool client)
{
    dtls = true;
    dtls_started = true;
    srtp_keys_ready = false;
    dtls_epoch = 0;
    dtls_write_sequence[0] = dtls_write_sequence[1] = 0;
    read_epoch = 0;
    replay_window.reset();
    dtls_message_seq = 0;
    dtls_next_receive_seq = -1;
    dtls_reassembly.clear();
    flight.clear();
    retry_interval = 1;
    flight_ready = true;
    verify = false;
    if (client) {
        params.entity = 1;
        send_client_hello();
    }
}

int tls::dtls_retry_time()
{
    if (retry_interval > 60) return 60;
    int now = retry_interval;
    retry_interval *= 2;
    return now;
}

int tls::version_number() const
{
    if (version.length() != 2) return 0;
    return int(bytes_to_int(version));
}

bool tls::is_tls12() const
{
    int v = version_number();
    return v == tls_version::tls12 || v == tls_version::dtls12;
}

bool tls::log_wanted(int level) const
{
    return log_enabled(log_category::TLS, level) ||
           (domain_id > 0 && log_enabled_for_domain(log_category::TLS, level, domain_id));
}

void tls::log(int level, const str& text) const
{
    log_add_with_domain(log_category::TLS, level, domain_id, text);
}

void tls::trace(const str& label, const str& data) const
{
    if (!log_wanted(9)) return;
    str text;
    if (session_id.empty())
        text = str::sprintf("%s%s(%h)", str::make_arg(description), str::make_arg(label), str::make_arg(data));
    else
        text = str::sprintf("%s[%h] %s(%h)", str::make_arg(description), str::make_arg(session_id.leftstr(4)),
                            str::make_arg(label), str::make_arg(data));
    log(9, text);
}

void tls::trace_secret(const str& label) const
{
    if (!log_wanted(9)) return;
    str text;
    if (session_id.empty())
        text = str::sprintf("%s%s(***)", str::make_arg(description), str::make_arg(label));
    else
        text = str::sprintf("%s[%h] %s(***)", str::make_arg(description), str::make_arg(session_id.leftstr(4)),
                            str::make_arg(label));
    log(9, text);
}
