// DNSRequest out of the control half, DNSResponse back to the client that
// asked, and the clients' common handling of an answer.
#include "ctrl/dns_link.h"

#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "server/link_messages.h"

const char* const dns_tag_email = "email ";
const char* const dns_tag_webclient = "wc ";
const char* const dns_tag_plainclient = "pc ";

dns_answer_receivers dns_answer_hooks;
VANTREL_BOUNDARY(dns_answer_hooks, email, webclient, plainclient)

namespace {

// The tag as Arg writes it, without its blank.
bool is_tag(const str& tag, const char* with_blank)
{
    const str full(with_blank);
    return tag == full.leftstr(full.length() - 1);
}

}  // namespace

void send_dns_request(const str& host, const str& routing, const str& type)
{
    link_send(dns_request_command{.adr = host, .type = type, .arg = routing});
}

void soap_dns_response(const dns_response_message& message)
{
    ctrl_run_mutex.must_own();
    const str host = message.adr;
    const str result = message.result;
    const str type = message.type;
    const str arg = message.arg;
    static const str blank(" ");
    const str tag = arg.word(0, blank);
    const str key = arg.words_from(1, blank);
    dns_answer_receiver receiver = nullptr;
    if (is_tag(tag, dns_tag_webclient)) {
        receiver = dns_answer_hooks.webclient;
    } else if (is_tag(tag, dns_tag_plainclient)) {
        receiver = dns_answer_hooks.plainclient;
    } else if (is_tag(tag, dns_tag_email)) {
        receiver = dns_answer_hooks.email;
    } else {
        return;
    }
    // No client has an empty key.
    if (key.empty()) return;
    if (receiver == nullptr) {
        if (log_enabled(log_category::DNS, 4)) {
            log_add_message(log_category::DNS, 4, 0,
                            str::sprintf("DNS: No receiver for answers tagged %s, %s dropped", str::make_arg(tag),
                                         str::make_arg(host)),
                            empty_str);
        }
        return;
    }
    receiver(key, type, host, result);
}

bool dns_waiting::ask(const str& host, const str& routing)
{
    if (host.empty()) {
        asked_type.clear();
        return false;
    }
    asked_host = host;
    routing_text = routing;
    asked_type = "a";
    send_dns_request(asked_host, routing_text, asked_type);
    return true;
}

dns_waiting::step dns_waiting::answer(const str& type, const str& host, const str& result, str& address)
{
    address.clear();
    // An answer to an earlier question of this client (before a reset, or
    // the A answer once AAAA is asked) would act on a question no longer open.
    if (!waiting() || type != asked_type || host != asked_host) return step::ignored;
    if (!result.empty()) {
        address = result;
        asked_type.clear();
        return step::connect;
    }
    if (asked_type == "a") {
        asked_type = "aaaa";
        send_dns_request(asked_host, routing_text, asked_type);
        return step::asked_again;
    }
    asked_type.clear();
    return step::failed;
}
