// The Digest check of received requests: nonces, the proof one Authorization
// header gives, the 401 challenge, the 403 refusals and the failure score a
// wrong password feeds. Runs on the SIP thread or in an engine command, with
// srv_run_mutex held; the nonce sets belong to their holders.
#include "sip/registration/digest_challenge.h"

#include "core/pattern/quoted_string.h"
#include "core/text/encoding.h"
#include "core/text/random.h"
#include "crypto/constant_time.h"
#include "crypto/digest_response.h"
#include "crypto/hmac.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/login_guard.h"
#include "runtime/settings/engine_settings.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/user_agent.h"

namespace {

constexpr int nonce_bytes = 16;
// A nonce is half random, half its MAC.
constexpr int nonce_random_bytes = 8;
constexpr int nonce_random_digits = 2 * nonce_random_bytes;
// One wrong password is one full attempt of the black-list score.
constexpr int failed_password_weight = 16;
constexpr int nonce_count_digits = 8;

const str blanks(" \t\r\n");

str request_uri_text(const sip_message& request)
{
    sip_uri uri(request.request_uri);
    return uri.serialize();
}

sip_message answer(int status, const char* reason, const sip_message& request) REQUIRES(srv_run_mutex)
{
    sip_message response(status, str(reason), request);
    const str agent = get_user_agent();
    if (!agent.empty()) response.add_other_header(str("User-Agent"), agent);
    return response;
}

// nc is exactly eight hex digits (RFC 2617 §3.2.2).
bool read_nonce_count(const str& text, uint32_t& count)
{
    if (text.length() != nonce_count_digits) return false;
    uint32_t value = 0;
    for (int i = 0; i < text.length(); i++) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') digit = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = uint32_t(c - 'A' + 10);
        else return false;
        value = value << 4 | digit;
    }
    count = value;
    return true;
}

// The failure counts against the source on its transport's list, so enough
// of them black-list it there (runtime/net/access_list.h).
void report_failed_password(const sip_message& request)
{
    const int kind = request.transport.is_udp() ? bw_transport::sip_udp : bw_transport::sip_stream;
    authentication_result(rtimestamp::now(), request.source, failed_password_weight, kind, empty_str);
}

// The password a decoy check computes with where there is none: random, made
// once, never shown; a decoy refuses even an answer that matched it.
const str& throwaway_password()
{
    static const str password = hex_encode(random_bytes(nonce_bytes), false);
    return password;
}

const str& nonce_key()
{
    static const str key = random_bytes(nonce_bytes);
    return key;
}

str nonce_mac(const str& random_part)
{
    return hex_encode(hmac_sha256(nonce_key(), random_part), false).leftstr(nonce_random_digits);
}

}  // namespace

str make_nonce()
{
    const str random_part = hex_encode(random_bytes(nonce_random_bytes), false);
    return random_part + nonce_mac(random_part);
}

bool issued_nonce(const str& nonce)
{
    if (nonce.length() != 2 * nonce_random_digits) return false;
    return equal_constant_time(nonce_mac(nonce.leftstr(nonce_random_digits)), nonce.midstr(nonce_random_digits));
}

bool names_request_uri(const str& digest_uri, const str& request_uri)
{
    if (digest_uri.empty()) return false;
    if (digest_uri == request_uri) return true;
    const sip_uri answered(digest_uri);
    const sip_uri requested(request_uri);
    const str scheme = answered.get_scheme().to_lower();
    if (scheme != "sip" && scheme != "sips" && scheme != "tel") return false;
    return answered == requested;
}

authorization_result check_authorization(const str& header, const str& method, const str& request_uri,
                                         const str& realm, const str& user, const str& password,
                                         nonce_set& nonces)
{
    if (!header.word(0, blanks).equals_nocase("Digest")) return authorization_result::unknown;
    const str parameters = header.words_from(1, blanks);
    const str response = get_list_parameter(parameters, str("response"), ',');
    const str nonce = get_list_parameter(parameters, str("nonce"), ',');
    const str username = get_list_parameter(parameters, str("username"), ',');

    // An empty username is taken as the expected one: the response is
    // computed with the expected user in any case.
    if (!username.empty() && username != user) return authorization_result::unknown;
    auto issued = nonces.find(nonce);
    // A nonce nobody here made answers no challenge: the client is
    // challenged, and nothing is computed or counted.
    const bool ours = issued != nonces.end() || issued_nonce(nonce);
    if (nonce.empty() || !ours) return authorization_result::unknown;

    // From here on the header answers a challenge of ours, so whatever does
    // not follow that challenge is a wrong answer, not a stale one.
    const str digest_uri = get_list_parameter(parameters, str("uri"), ',');
    const str algorithm = get_list_parameter(parameters, str("algorithm"), ',');
    const str qop = get_list_parameter(parameters, str("qop"), ',');
    const str nc = get_list_parameter(parameters, str("nc"), ',');
    const str cnonce = get_list_parameter(parameters, str("cnonce"), ',');
    uint32_t count = 0;
    // Computed for every answer, so the refusals below cost what a wrong
    // password costs.
    const str expected = digest_response(nonce, user, realm, password, method, digest_uri, qop, nc, cnonce);
    // The challenge offered MD5 alone; credentials made for another URI
    // prove nothing for this request (RFC 3261 22.4); qop "auth" was offered,
    // so an answer without it is an RFC 2069 answer that a replay cannot be
    // told from (RFC 7616 3.4).
    const bool follows_challenge = (algorithm.empty() || algorithm.equals_nocase("MD5")) &&
                                   names_request_uri(digest_uri, request_uri) && qop == "auth" &&
                                   !cnonce.empty() && read_nonce_count(nc, count);
    // A count that does not grow is a replayed answer, however right it is.
    const bool right = equal_constant_time(expected, response);
    if (issued == nonces.end())
        return follows_challenge && right ? authorization_result::stale : authorization_result::gone_wrong;
    if (!follows_challenge || !right || count <= issued->second) {
        nonces.erase(issued);
        return follows_challenge && right ? authorization_result::replayed : authorization_result::failed;
    }
    // The client counts its uses of the nonce (RFC 7616 3.4), so the nonce
    // may serve the next request too.
    issued->second = count;
    return authorization_result::passed;
}

bool digest_challenge(sip_message& request, nonce_set& nonces, const str& realm, const str& user,
                      const str& password, digest_check kind)
{
    if (kind == digest_check::account && password.empty()) {
        if (srv_read_registry(setting::allow_empty_passwords) == "true") return false;
        kind = digest_check::decoy;
    }
    const bool decoy = kind == digest_check::decoy;
    const str& checked_password = decoy && password.empty() ? throwaway_password() : password;
    // A holder without a user is checked under the user of the From, as an
    // account would be: otherwise no answer would name it and the client
    // would be challenged again and again instead of refused.
    const str checked_user = decoy && user.empty() ? request.from.addr_spec().get_user() : user;

    const str uri = request_uri_text(request);
    login_attempt attempt;
    attempt.account = login_account_key(checked_user, realm);
    attempt.source = request.source;
    attempt.registered_source = bw_is_protected(request.source);
    bool stale = false;
    bool guess_counted = false;
    // Headers in their order on the wire. The first checked answer of a
    // decoy, or the first failed password, ends the check, so one request
    // tests one guess however many headers it carries.
    for (const header& entry : request.other_headers) {
        if (!entry.name.equals_nocase("Authorization")) continue;
        const authorization_result result =
            check_authorization(entry.value, request.method, uri, realm, checked_user, checked_password, nonces);
        if (result == authorization_result::unknown) continue;
        if (result == authorization_result::gone_wrong) {
            // One guess per request, however many headers it carries.
            if (!guess_counted) login_admitted(attempt, false);
            guess_counted = true;
            continue;
        }
        if (result == authorization_result::replayed) {
            // Counted as a guess, a phone's repeats under load (or anyone
            // replaying a captured request) would hold the account.
            send_forbidden(request);
            return true;
        }
        if (result == authorization_result::stale) {
            // Right for a nonce that went: said only while the guard lets the
            // account in, since it tells that the password was right.
            if (login_gate_of(attempt) == login_gate::open) {
                stale = true;
                continue;
            }
            send_forbidden(request);
            return true;
        }
        if (result == authorization_result::passed) {
            if (!decoy) {
                if (login_admitted(attempt, true)) return false;
                // Held: refused like a wrong password, but the right one is
                // not counted against its source.
                send_forbidden(request);
                return true;
            }
            // A decoy's nonce serves no further answer.
            nonces.erase(get_list_parameter(entry.value.words_from(1, blanks), str("nonce"), ','));
        }
        login_admitted(attempt, false);
        report_failed_password(request);
        send_forbidden(request);
        return true;
    }

    sip_message challenge = answer(401, "Authentication Required", request);
    while (int(nonces.size()) > max_outstanding_nonces) nonces.erase(nonces.begin());
    const str nonce = make_nonce();
    nonces.emplace(nonce, 0);
    str value = str::sprintf("Digest realm=%s,nonce=%s,domain=%s,algorithm=MD5", str::make_arg(quote_escaped(realm)),
                             str::make_arg(quote_escaped(nonce)), str::make_arg(quote_escaped(uri)));
    value += ",qop=\"auth\"";
    if (stale) value += ",stale=true";
    challenge.add_other_header(str("WWW-Authenticate"), value);
    send_packet(challenge);
    return true;
}

bool outside_address_list(const sip_message& request, const str& address_list)
{
    const str list = address_list.trim(blanks);
    return !list.empty() && !ip_in_list(request.source.address, list);
}

bool refuse_untrusted_source(sip_message& request, const str& address_list)
{
    if (!outside_address_list(request, address_list)) return false;
    send_forbidden(request);
    return true;
}

void send_forbidden(const sip_message& request)
{
    send_packet(answer(403, "Forbidden", request));
}
