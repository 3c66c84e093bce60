// Answers to Digest challenges, and the pre-emptive credentials built from a
// stored challenge.
#include "sip/registration/digest_answer.h"

#include "core/pattern/quoted_string.h"
#include "core/text/random.h"
#include "crypto/digest_response.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/registration/ntlm_authorization.h"
#include "sip/registration/trunk.h"
#include "sip/registration/trunk_identification.h"

str make_cnonce()
{
    static const char digits[] = "0123456789abcdef";
    str result;
    for (int i = 0; i < 8; i++) result += digits[random_int() & 15];
    return result;
}

str (*cnonce_source)() = make_cnonce;

digest_answer_functions digest_answer_hooks;
VANTREL_BOUNDARY(digest_answer_hooks, store_port_answer)

namespace {

// The common text of every answer; qop, nc and cnonce only when a qop was
// chosen.
str credentials_text(const str& realm, const str& nonce, const str& response, const str& user, const str& uri,
                     const str& qop, const str& nc, const str& cnonce, const str& opaque)
{
    str text = str("Digest realm=") + quote_escaped(realm) + ",nonce=" + quote_escaped(nonce) +
               ",response=" + quote_escaped(response) + ",username=" + quote_escaped(user) +
               ",uri=" + quote_escaped(uri);
    if (!qop.empty()) {
        text += str::sprintf(",qop=%s,nc=%s,cnonce=%s", str::make_arg(qop), str::make_arg(nc),
                             str::make_arg(quote_escaped(cnonce)));
    }
    if (!opaque.empty()) text += str::sprintf(",opaque=%s", str::make_arg(quote_escaped(opaque)));
    text += ",algorithm=MD5";
    return text;
}

// The qop list offers "auth". The list ends at its first empty item.
bool offers_auth(const str& qop)
{
    for (int i = 0;; i++) {
        const str item = qop.field(i, ',').trim(str(" \t\r\n"));
        if (item.empty()) return false;
        if (item == "auth") return true;
    }
}

str answer_digest(const str& header_name, const str& call_id, const str& parameters, const str& default_realm,
                  const str& method, const str& request_uri, const str& user, const str& password, int port_slot,
                  const str& allowed_realm) REQUIRES(srv_run_mutex)
{
    const str nonce = get_list_parameter(parameters, str("nonce"), ',');
    str realm = get_list_parameter(parameters, str("realm"), ',');
    if (realm.empty()) realm = default_realm;
    if (!allowed_realm.empty() && realm != allowed_realm) return str();
    const str qop_offer = get_list_parameter(parameters, str("qop"), ',');
    const str opaque = get_list_parameter(parameters, str("opaque"), ',');

    str qop, nc, cnonce;
    if (offers_auth(qop_offer)) {
        qop = "auth";
        nc = "00000001";
        cnonce = cnonce_source();
        digest_answer_state state;
        state.qop = qop;
        state.nc = 1;
        state.realm = realm;
        state.nonce = nonce;
        state.user = user;
        state.password = password;
        state.opaque = opaque;
        state.auth_header_name = header_name;
        if (port_slot >= 0 && port_slot <= 511 && digest_answer_hooks.store_port_answer != nullptr) {
            digest_answer_hooks.store_port_answer(port_slot, state);
        }
        if (method == "REGISTER") {
            trunk* registering = find_from_index(trunk_callid_index, call_id);
            if (registering != nullptr) registering->digest_answer = state;
        }
    }
    const str response = digest_response(nonce, user, realm, password, method, request_uri, qop, nc, cnonce);
    return credentials_text(realm, nonce, response, user, request_uri, qop, nc, cnonce, opaque);
}

}  // namespace

str answer_challenge_header(const str& header_name, const str& call_id, const std::vector<str>& challenges,
                            const str& default_realm, const str& method, const str& request_uri, const str& user,
                            const str& password, int port_slot, const str& allowed_realm)
{
    if (method == "REGISTER") srv_run_mutex.must_own("answer_challenge_header", 1);
    for (const str& challenge : challenges) {
        const str value = challenge.trim(str(" \t"));
        const str scheme = value.field(0, ' ');
        const str parameters = value.fields_from(1, ' ');
        if (scheme.equals_nocase("NTLM")) {
            bool refused = false;
            const str answer = answer_ntlm_challenge(call_id, parameters, user, password, refused);
            if (refused) return str();
            if (!answer.empty()) return answer;
            continue;
        }
        if (!scheme.equals_nocase("Digest")) continue;
        const str answer = answer_digest(header_name, call_id, parameters, default_realm, method, request_uri,
                                         user, password, port_slot, allowed_realm);
        if (!answer.empty()) return answer;
    }
    return str();
}

bool answer_challenge(const sip_message&, sip_message& request, const std::vector<str>& www_challenges,
                      const std::vector<str>& proxy_challenges, const str& user, const str& password,
                      int port_slot)
{
    const str default_realm = request.from.addr_spec().get_host();
    sip_uri uri = request.request_uri;
    const str uri_text = uri.serialize();
    str value = answer_challenge_header(str("Authorization"), request.call_id, www_challenges, default_realm,
                                        request.method, uri_text, user, password, port_slot, request.auth_realm);
    if (!value.empty()) {
        request.add_other_header(str("Authorization"), value);
        return true;
    }
    value = answer_challenge_header(str("Proxy-Authorization"), request.call_id, proxy_challenges, default_realm,
                                    request.method, uri_text, user, password, port_slot, request.auth_realm);
    if (!value.empty()) {
        request.add_other_header(str("Proxy-Authorization"), value);
        return true;
    }
    return false;
}

str digest_authorization(digest_answer_state& state, const str& method, const str& uri)
{
    if (state.qop.empty()) return str();
    state.nc++;
    const str nc = str::to_hex(unsigned(state.nc), 8).to_lower();
    const str cnonce = cnonce_source();
    const str response = digest_response(state.nonce, state.user, state.realm, state.password, method, uri,
                                         state.qop, nc, cnonce);
    return credentials_text(state.realm, state.nonce, response, state.user, uri, state.qop, nc, cnonce,
                            state.opaque);
}
