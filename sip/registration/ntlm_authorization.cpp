// NTLM challenge answers and MS-SIPAE signed Authorization headers of the
// Lync clients.
#include "sip/registration/ntlm_authorization.h"

#include "core/pattern/quoted_string.h"
#include "core/text/encoding.h"
#include "core/text/random.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "sip/message/sip_message.h"
#include "sip/registration/lync_client.h"
#include "sip/registration/ntlm_message.h"
#include "sip/registration/ntlm_signature.h"

namespace {

lync_client* client_of_call_id(const str& call_id) REQUIRES(srv_run_mutex)
{
    for (auto& [name, client] : lync_clients) {
        if (client.service_request.call_id == call_id || client.register_request.call_id == call_id) return &client;
    }
    return nullptr;
}

str bracketed(const str& item)
{
    return str::sprintf("<%s>", str::make_arg(item));
}

str uri_text(const sip_uri& uri)
{
    sip_uri copy = uri;
    return copy.serialize();
}

int64_t utc_seconds()
{
    uint64_t ms = 0;
    now_ms(ms);
    return int64_t(ms / 1000);
}

}  // namespace

str answer_ntlm_challenge(const str& call_id, const str& parameters, const str& user, const str& password,
                          bool& refused)
{
    refused = false;
    lync_client* found = client_of_call_id(call_id);
    if (found == nullptr) return str();
    lync_client& client = *found;
    client.ntlm_targetname = get_list_parameter(parameters, str("targetname"), ',');
    client.ntlm_realm = get_list_parameter(parameters, str("realm"), ',');
    client.ntlm_opaque = get_list_parameter(parameters, str("opaque"), ',');
    client.ntlm_version = get_list_parameter(parameters, str("version"), ',').to_int();
    const str gssapi = get_list_parameter(parameters, str("gssapi-data"), ',');

    if (client.ntlm_state == 0) {
        client.gssapi_data.clear();
    } else if (client.ntlm_state == 1 && !gssapi.empty()) {
        // A challenge that is not ok, or one whose answer would not fit its
        // lengths, leaves the context without an AUTHENTICATE message.
        NtlmType2Msg challenge(gssapi, utc_seconds());
        const str authenticate = challenge.IsOk() ? challenge.BuildType3Msg(user, password) : str();
        if (!authenticate.empty()) {
            client.gssapi_data = authenticate;
            client.session_key = challenge.GetSessionKey();
            if (challenge.IsExtendedSecurity()) {
                client.extended_security = true;
                client.client_signing_key = ntlm_client_signing_key(client.session_key);
                client.client_sealing_key = ntlm_client_sealing_key(client.session_key);
            }
        }
    } else if (client.ntlm_state == 2) {
        // A signing client is only challenged again with bare NTLM data; a
        // challenge of the three-way form means the server dropped the
        // association.
        NtlmType2Msg challenge(parameters, 0);
        if (!challenge.IsOk()) {
            client.ntlm_state = 0;
            client.gssapi_data.clear();
            refused = true;
            return str();
        }
    }
    return str::sprintf("NTLM %s", str::make_arg(client.user_name));
}

void add_ntlm_signature(lync_client& client, sip_message& message)
{
    const rtimestamp now = rtimestamp::now();
    if (client.ntlm_expires.empty()) {
        client.ntlm_expires = now;
        client.ntlm_expires += rtimestamp::s2ticks(ntlm_association_seconds);
    } else if (client.ntlm_expires < now) {
        log_add_with_domain(log_category::GENERAL, 7, client.domain, str("NTLM security context has expired"));
        client.cnum = 0;
        client.ntlm_state = 0;
        client.gssapi_data.clear();
        client.ntlm_expires.clear();
        message.auth_attempts = 0;
        return;
    }
    str value = str("NTLM ");
    switch (client.ntlm_state) {
        case 0:
            value += ntlm_auth_params(client, client.gssapi_data, true);
            client.ntlm_state = 1;
            break;
        case 1:
            value += ntlm_auth_params(client, client.gssapi_data, true);
            value += ntlm_signature_fields(client, message);
            client.ntlm_state = 2;
            break;
        default:
            value += ntlm_auth_params(client, str(), false);
            value += ntlm_signature_fields(client, message);
            break;
    }
    message.add_other_header(str("Authorization"), value);
}

str ntlm_auth_params(const lync_client& client, const str& gssapi, bool always_gssapi)
{
    str text("qop=\"auth\"");
    if (!client.ntlm_opaque.empty()) text += str::sprintf(", opaque=%s", str::make_arg(quote_escaped(client.ntlm_opaque)));
    text += str::sprintf(", realm=%s, targetname=%s", str::make_arg(quote_escaped(client.ntlm_realm)),
                         str::make_arg(quote_escaped(client.ntlm_targetname)));
    if (always_gssapi || !gssapi.empty()) text += str::sprintf(", gssapi-data=%s", str::make_arg(quote_escaped(gssapi)));
    if (client.ntlm_version > 2) text += str::sprintf(", version=%d", str::make_arg(client.ntlm_version));
    return text;
}

str ntlm_signature_fields(lync_client& client, const sip_message& message)
{
    if (client.ntlm_version < 4) return str();
    client.cnum++;
    const str crand = hex_encode(random_bytes(4), false);
    const str buffer = signature_buffer(message, crand, client.cnum, client.ntlm_realm, client.ntlm_targetname);
    const str signature = client.extended_security
                              ? NtlmExtendedSignature(buffer, client.client_signing_key, client.client_sealing_key)
                              : NtlmMessageSignature(buffer, client.session_key);
    return str::sprintf(", crand=%s, cnum=\"%d\", response=%s", str::make_arg(quote_escaped(crand)),
                        str::make_arg(client.cnum), str::make_arg(quote_escaped(signature)));
}

str signature_buffer(const sip_message& message, const str& crand, int cnum, const str& realm,
                     const str& targetname)
{
    str sip_identity, tel_identity;
    bool sip_found = false, tel_found = false;
    for (const char* name : {"P-Asserted-Identity", "P-Preferred-Identity"}) {
        for (const str& value : message.get_header_values(name)) {
            const from_to_spec identity(value);
            const str scheme = identity.addr_spec().get_scheme().to_lower();
            if (!sip_found && (scheme == "sip" || scheme == "sips")) {
                sip_identity = uri_text(identity.addr_spec());
                sip_found = true;
            } else if (!tel_found && scheme == "tel") {
                tel_identity = uri_text(identity.addr_spec());
                tel_found = true;
            }
        }
    }
    str buffer = bracketed(str("NTLM")) + bracketed(crand) + bracketed(str(cnum, 1)) + bracketed(realm) +
                 bracketed(targetname) + bracketed(message.call_id) + bracketed(str(unsigned(message.cseq), 1)) +
                 bracketed(message.cseq_method) + bracketed(uri_text(message.from.addr_spec())) +
                 bracketed(message.from.tag()) + bracketed(uri_text(message.to.addr_spec())) +
                 bracketed(message.to.tag()) + bracketed(sip_identity) + bracketed(tel_identity) +
                 bracketed(message.expires);
    if (!message.is_request) buffer += bracketed(str(message.status, 1));
    return buffer;
}
