// Registration messages of the engine read for the control half's registrar,
// the commands it answers with, and the table "cseqs" of subscription CSeq
// numbers that outlives a restart. Every text placed into a command is
// escaped.
#include "ctrl/registration_link.h"

#include <vector>

#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "server/link_messages.h"

registration_link_duties registration_link_hooks;
VANTREL_BOUNDARY(registration_link_hooks, get_register_policy, registration_request, registration_request_update,
                 registration_expired, account_password)

namespace {

// A stored CSeq number is kept one day after its last CSeqSet.
constexpr int cseq_row_seconds = 86400;

void no_registrar(const char* message)
{
    if (log_enabled(log_category::REGISTER, 1))
        log_add_message(log_category::REGISTER, 1, 0,
                        str::sprintf("No registrar for %S, message dropped", str::make_arg(message)), empty_str);
}

}  // namespace

void soap_get_register_policy(const get_register_policy_input& input)
{
    ctrl_run_mutex.must_own();
    if (!registration_link_hooks.get_register_policy) return no_registrar("GetRegisterPolicy");
    registration_link_hooks.get_register_policy(input);
}

void soap_register_request(const registration_request_input& input)
{
    ctrl_run_mutex.must_own();
    if (!registration_link_hooks.registration_request) return no_registrar("RegisterRequest");
    registration_link_hooks.registration_request(input);
}

void soap_rru(const rru_message& message)
{
    ctrl_run_mutex.must_own();
    if (!registration_link_hooks.registration_request_update) return no_registrar("RRU");
    registration_link_hooks.registration_request_update(message.call_id, message.cseq, message.expires,
                                                        message.body);
}

void soap_register_expires(const register_expires_message& message)
{
    ctrl_run_mutex.must_own();
    if (!registration_link_hooks.registration_expired) return no_registrar("RegisterExpires");
    registration_link_hooks.registration_expired(message.call_id);
}

void soap_cseq_set(const cseq_set_message& message)
{
    ctrl_run_mutex.must_own();
    const str number(message.number, 1);
    atimestamp expiry = atimestamp::now();
    expiry.add_seconds(cseq_row_seconds);
    int row = cseqs.first_where(cseqs_col::i, message.call_id, cseqs_col::t, message.tag);
    if (row == 0) {
        row = cseqs.add(false);
        if (row == 0) return;
        cseqs.set(row, cseqs_col::i, message.call_id, false);
        cseqs.set(row, cseqs_col::t, message.tag, false);
    }
    cseqs.set(row, cseqs_col::n, number, false);
    // One file write per CSeqSet, with the expiry.
    cseqs.set(row, cseqs_col::e, expiry.get_string(), true);
}

void soap_cseq_delete(const cseq_delete_message& message)
{
    ctrl_run_mutex.must_own();
    cseqs.remove_where(cseqs_col::i, message.call_id, cseqs_col::t, message.tag);
}

void soap_request_password(const request_password_message& message)
{
    ctrl_run_mutex.must_own();
    str password;
    const bool known = registration_link_hooks.account_password &&
                       registration_link_hooks.account_password(message.user, message.domain, password);
    send_send_password(message.index, known ? message.user : str(), known ? password : str());
}

void send_set_register_policy(bool found, int domain, const get_register_policy_input& input, const str& trusted,
                              const str& realm, const str& user, const str& password)
{
    if (!found) {
        link_send(register_policy_refusal_command{.call_id = input.call_id, .found = false});
        return;
    }
    link_send(set_register_policy_command{.call_id = input.call_id,
                                          .found = true,
                                          .trusted = trusted,
                                          .realm = realm,
                                          .user = user,
                                          .password = password,
                                          .domain = domain});
}

void send_register_response(const registration_request_input& input, uint32_t cseq, int code, const str& reason,
                            int expires)
{
    link_send(register_response_command{
        .call_id = input.call_id, .cseq = cseq, .code = code, .explanation = reason, .expires = expires});
}

void send_set_password(const str& call_id, const str& password)
{
    link_send(set_password_command{.call_id = call_id, .password = password});
}

void send_send_password(const str& index, const str& user, const str& password)
{
    link_send(send_password_command{.index = index, .user = user, .password = password});
}

void send_kept_bindings()
{
    const rtimestamp now = rtimestamp::now();
    for (int row = registrations.first(); row != 0; row = registrations.next(row)) {
        const str date = registrations.get(row, registrations_col::date);
        if (date.empty()) continue;
        const int seconds = rtimestamp(date).seconds_since(now);
        if (seconds <= 0) continue;
        link_send(restore_binding_command{.call_id = registrations.get(row, registrations_col::callid),
                                          .transport = registrations.get(row, registrations_col::adr),
                                          .event = registrations.get(row, registrations_col::event),
                                          .from = registrations.get(row, registrations_col::from),
                                          .to = registrations.get(row, registrations_col::to),
                                          .contact = registrations.get(row, registrations_col::contact),
                                          .user_agent = registrations.get(row, registrations_col::user_agent),
                                          .domain = registrations.get(row, registrations_col::domain).to_int(),
                                          .seconds = seconds});
    }
}

void send_cseq_load()
{
    const atimestamp now = atimestamp::now();
    std::vector<int> stale;
    for (int row = cseqs.first(); row != 0; row = cseqs.next(row)) {
        const str expiry = cseqs.get(row, cseqs_col::e);
        if (expiry.empty() || !(atimestamp(expiry) > now)) {
            stale.push_back(row);
            continue;
        }
        link_send(cseq_load_command{.call_id = cseqs.get(row, cseqs_col::i),
                                    .tag = cseqs.get(row, cseqs_col::t),
                                    .number = cseqs.get(row, cseqs_col::n)});
    }
    for (int row : stale) cseqs.remove(row);
}
