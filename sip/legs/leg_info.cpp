// In-dialog REFER, PRACK and INFO received by a call leg.
#include "sip/legs/leg_info.h"

#include "server/engine_messages.h"
#include "media/ports/call_port.h"
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/message_repetition.h"

namespace {

const str blanks(" \t\r\n");
// Event 16: a signal that has no key of its own.
constexpr int other_signal_event = 16;

str content_type_of(const sip_message& message)
{
    const int semicolon = message.content_type.find(";");
    const str type = semicolon >= 0 ? message.content_type.leftstr(semicolon) : message.content_type;
    return type.to_lower().trim(blanks);
}

// The first body of the message whatever its type: the parser keeps SDP
// apart, any other type in bodies.
str first_body(const sip_message& message)
{
    return message.bodies.empty() ? str() : message.bodies.front();
}

// The key of a telephone event as a caller would type it.
char signal_key(int event)
{
    if (event >= 0 && event <= 9) return char('0' + event);
    if (event == 10) return '*';
    if (event == 11) return '#';
    if (event >= 12 && event <= 15) return char('A' + event - 12);
    return '?';
}

void relay_signals(call_port& port, const str& body) REQUIRES(srv_run_mutex)
{
    for (int n = 0; body.line_end(n, false) < body.length(); n++) {
        const str line = body.get_line(n);
        const int equals = line.find("=");
        if (equals < 0 || line.leftstr(equals) != "Signal") continue;
        const int event = info_signal_event(line.midstr(equals + 1).trim(blanks));
        if (log_enabled(log_category::SIP, 8) || log_enabled_for_domain(log_category::SIP, 8, port.domain)) {
            // The digit may be part of a PIN: one "*" unless the digits'
            // own level was asked for.
            log_port(port, log_category::SIP, 8,
                     str::sprintf("Received INFO DTMF %s",
                                  str::make_arg(logged_digits(str(signal_key(event), 1), log_category::SIP,
                                                              port.domain))));
        }
        if (port.analyse_dtmf) port.report_dtmf(char(event));
        port.forward_info_digit(char(event));
    }
}

}  // namespace

int info_signal_event(const str& value)
{
    if (value.is_number()) return value.to_int();
    if (value == "*") return 10;
    if (value == "#") return 11;
    if (value.length() == 1 && value[0] >= 'A' && value[0] <= 'D') return 12 + (value[0] - 'A');
    return other_signal_event;
}

void call_port::handle_refer(const sip_message& refer)
{
    post_dialog_refer(index, refer.get_other_header(str("Refer-To"), str("r")),
                      refer.get_other_header(str("Referred-By"), str("b")), remote_user_agent, refer.cseq);
}

void call_port::handle_prack(const sip_message& prack)
{
    // RAck: the RSeq, CSeq number and method of the provisional answer it
    // acknowledges (RFC 3262 7.2); one that names none still waiting gets
    // 481 and stops nothing.
    const str rack = prack.get_other_header(str("RAck"), str());
    const str space(" ");
    const uint32_t acknowledged = uint32_t(rack.word(0, space).to_unsigned());
    const uint32_t cseq = uint32_t(rack.word(1, space).to_unsigned());
    const str method = rack.word(2, space);
    const bool names_provisional = method == "INVITE" && !received_invite.empty() && cseq == received_invite.cseq &&
                                   acknowledged > rseq_acknowledged && acknowledged <= rseq;
    if (!names_provisional) {
        respond(481, str("Call/Transaction Does Not Exist"), prack.cseq, prack.cseq_method);
        return;
    }
    rseq_acknowledged = acknowledged;
    respond(200, str("Ok"), prack.cseq, prack.cseq_method);
    stop_message_repetition(prack.call_id, cseq, method);
}

void call_port::handle_info(const sip_message& info)
{
    const str type = content_type_of(info);
    const str body = first_body(info);
    if (!body.empty()) {
        if (type == "application/dtmf-relay") relay_signals(*this, body);
        else if (type == "application/vnd.etsi.aoc+xml") forward_aoc(body);
        else if (type == "text/plain") forward_info_text(body);
    }
    const str code = info.get_other_header(str("X-ClientCode"), str());
    if (!code.empty()) post_cmc(index, code);
    const str record = info.get_other_header(str("Record"), str());
    if (record.empty()) {
        respond(200, str("Ok"), info.cseq, info.cseq_method);
    } else {
        post_dialog_rec(index, record);
        respond(200, str("Ok"), info.cseq, info.cseq_method, str("Record"), record);
    }
}
