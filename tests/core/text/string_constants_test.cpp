// Tests of the program-wide string constants: the texts peers see byte for
// byte, the address byte strings, and a sweep over every constant that its
// name spells its text, so a slip in either shows up.
#include "core/text/string_constants.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct named_constant {
    const char* name;
    const str* value;
};
#define C(x) named_constant{#x, &x}

const named_constant transports[] = {
    C(s_udp), C(s_tcp), C(s_tls), C(s_sip), C(s_sips), C(s_http), C(s_https), C(s_HTTP),
    C(s_soap), C(s_soaps), C(s_sip_colon), C(s_transport_eq), C(s_transport), C(s_http_prefix),
    C(s_https_prefix), C(s_tftp), C(s_tftp_slash),
};
const named_constant truth_words[] = {
    C(s_true), C(s_false),
};
const named_constant languages[] = {
    C(s_en), C(s_de), C(s_uk), C(s_au),
};
const named_constant methods[] = {
    C(s_REGISTER), C(s_POST), C(s_GET), C(s_PUT),
};
const named_constant identities[] = {
    C(s_localhost), C(s_lo), C(s_anonymous), C(s_anonymous_from),
};
const named_constant web_words[] = {
    C(s_trunk), C(s_dialplan), C(s_button), C(s_notfound), C(s_pickup), C(s_presence),
    C(s_black), C(s_white), C(s_domain), C(s_search), C(s_maxlen), C(s_user), C(s_console),
    C(s_login_name), C(s_phone), C(s_lang), C(s_date), C(s_delalias), C(s_certificate_cert),
    C(s_id), C(s_login_id), C(s_login_domain), C(s_queue), C(s_filename), C(s_host),
    C(s_scheme), C(s_name), C(s_display), C(s_custom), C(s_cmc1), C(s_password),
    C(s_alias_hint), C(s_check_hint), C(s_wav_hint), C(s_image_hint), C(s_update_hint),
    C(s_skip), C(s_max_accounts), C(s_max_extensions), C(s_max_calls), C(s_max_regs),
    C(s_tcp_socket), C(s_registered), C(s_coline), C(s_view_type), C(s_show_section),
    C(s_personal), C(s_calls), C(s_message_wav), C(s_playback_wav), C(s_playpage_wav),
    C(s_playrec_wav), C(s_x_cgi), C(s_performance), C(s_remote_call_htm), C(s_call_state_htm),
    C(s_provisioning), C(s_prov), C(s_dest), C(s_src), C(s_auth), C(s_selected_attribute),
    C(s_msg), C(s_file), C(s_ip), C(s_specify), C(s_empty_object),
};
const named_constant anonymous_modes[] = {
    C(s_all), C(s_ask), C(s_reject),
};
const named_constant resync_events[] = {
    C(s_check_sync_reboot_true), C(s_check_sync_reboot_false),
};
const named_constant call_objects[] = {
    C(s_trunk),  // shared with an earlier group
    C(s_mailbox), C(s_attendant), C(s_caller), C(s_extcall), C(s_hunt), C(s_acd), C(s_hoot),
    C(s_orbit), C(s_conference), C(s_starcode), C(s_srvflag), C(s_ivrnode), C(s_click2dial),
};
const named_constant reason_phrases[] = {
    C(s_Ok), C(s_Request_Terminated), C(s_Call_Completed_Elsewhere), C(s_Busy_Here),
    C(s_Permission_Denied), C(s_Authentication_Required), C(s_Not_Found),
    C(s_Unspecified_Error), C(s_Not_Available), C(s_Too_Many_Registrations), C(s_Bad_Event),
    C(s_Registration_Not_Possible), C(s_Line_Unavailable), C(s_Service_Unavailable),
    C(s_Forbidden), C(s_Unauthorized), C(s_Temporarily_Unavailable), C(s_Request_Timeout),
    C(s_Session_Progress), C(s_Ringing), C(s_Accepted), C(s_Not_Implemented),
    C(s_Call_Transaction_Does_Not_Exist), C(s_Trying), C(s_Loop_Detected),
    C(s_Unsupported_Media_Type), C(s_Already_Exists), C(s_Black_listed_Number),
};
const named_constant dial_characters[] = {
    C(s_star), C(s_pound), C(s_plus), C(s_minus), C(s_slash), C(s_backslash), C(s_colon),
};
const named_constant failover_modes[] = {
    C(s_always), C(s_never), C(s_unreg), C(s_only_5xx), C(s_except_busy),
};
const named_constant prompts[] = {
    C(s_t_ringback_wav), C(s_a_pb_hold_redirect_wav), C(s_m_noise_wav), C(s_m_dingdong_wav),
    C(s_m_dongding_wav), C(s_m_mb_beep_wav), C(s_m_bi_charge1_wav), C(s_m_bi_charge3_wav),
    C(s_a_bi_from_wav), C(s_a_bi_press_0_wav), C(s_a_bi_press_1_wav), C(s_a_bi_press_2_wav),
    C(s_a_bi_press_3_wav), C(s_a_bi_press_4_wav), C(s_a_bi_press_5_wav), C(s_a_bi_press_6_wav),
    C(s_a_bi_press_7_wav), C(s_a_bi_press_8_wav), C(s_a_bi_press_9_wav),
    C(s_a_bi_press_pound_wav), C(s_a_bi_press_star_wav), C(s_a_bi_minus_wav),
    C(s_a_ex_your_credit_wav), C(s_a_ex_hangup_wav), C(s_a_mb_callback_number_wav),
    C(s_space10), C(s_space20), C(s_space50), C(s_space5),
};
const named_constant media_sources[] = {
    C(s_moh_wav), C(s_dot_wav), C(s_dot_bmp), C(s_recordings), C(s_images), C(s_wavein),
    C(s_rtp), C(s_multicast), C(s_tape),
};
const named_constant call_states[] = {
    C(s_idle), C(s_ringback), C(s_alerting), C(s_connected), C(s_terminated), C(s_onhold),
    C(s_holding), C(s_seized), C(s_confirmed), C(s_barge), C(s_teach), C(s_listen),
    C(s_redirected), C(s_normal),
};
const named_constant sdp_words[] = {
    C(s_sendrecv), C(s_recvonly), C(s_sendonly), C(s_inactive), C(s_active), C(s_a_eq),
    C(s_rtpmap), C(s_ptime), C(s_rtcp), C(s_rtcp_xr), C(s_telephone_event),
    C(s_AES_CM_128_HMAC_SHA1_0), C(s_AES_CM_128_HMAC_SHA1_32), C(s_AES_CM_128_HMAC_SHA1_80),
};
const named_constant event_packages[] = {
    C(s_presence),  // shared with an earlier group
    C(s_message_summary), C(s_xml_message_summary), C(s_dialog), C(s_presence_winfo),
    C(s_as_feature_event), C(s_eventlist), C(s_refer),
};
const named_constant content_types[] = {
    C(s_text_xml), C(s_application_soap_xml), C(s_application_dialog_info_xml),
    C(s_application_simple_message_summary), C(s_application_xml_message_summary),
    C(s_application_x_tapi), C(s_application_x_www_form_urlencoded), C(s_text_plain),
    C(s_image_bmp), C(s_image_png), C(s_text_plain_charset_us_ascii),
    C(s_text_html_charset_utf_8), C(s_multipart_mixed_boundary_eq), C(s_multipart_mixed),
    C(s_multipart_alternative_boundary_eq), C(s_application_sdp), C(s_application_x_buttons),
    C(s_multipart), C(s_message_sipfrag), C(s_application_dtmf_relay),
};
const named_constant transfer_encodings[] = {
    C(s_base64), C(s_quoted_printable), C(s_7bit), C(s_8bit),
};
const named_constant switch_words[] = {
    C(s_on), C(s_off), C(s_attach), C(s_plain), C(s_none), C(s_read), C(s_delete), C(s_keep),
};
const named_constant header_names[] = {
    C(s_User_Agent), C(s_Server), C(s_Alert_Info), C(s_Call_Info), C(s_Answer_Mode),
    C(s_Subscription_State), C(s_Remote_Party_ID), C(s_Privacy), C(s_Reason),
    C(s_P_Preferred_Identity), C(s_P_Asserted_Identity), C(s_P_Charging_Vector), C(s_SIP_ETag),
    C(s_WWW_Authenticate), C(s_Authorization), C(s_Proxy_Authenticate),
    C(s_Proxy_Authorization), C(s_Authentication_Info), C(s_Refer_To), C(s_Proxy_Require),
    C(s_Warning), C(s_Event), C(s_Supported), C(s_Require), C(s_RAck), C(s_RSeq),
    C(s_Allow_Events), C(s_Retry_After), C(s_Diversion), C(s_In_Reply_To), C(s_Allow),
    C(s_Content_Disposition), C(s_Accept), C(s_Replaces), C(s_From), C(s_To), C(s_Call_Id),
    C(s_CSeq), C(s_Content_Type), C(s_Subject), C(s_Content_Transfer_Encoding),
    C(s_Content_Length), C(s_MIME_Version), C(s_Contact), C(s_Expires), C(s_Route),
    C(s_Record_Route), C(s_Via), C(s_Max_Forwards),
};
const named_constant compact_headers[] = {
    C(s_f), C(s_t), C(s_i), C(s_c), C(s_l), C(s_m), C(s_v),
};
const named_constant header_values[] = {
    C(s_active_expires_eq), C(s_terminated_reason_noresource), C(s_party), C(s_called),
    C(s_calling), C(s_screen), C(s_yes), C(s_privacy), C(s_full), C(s_rpi), C(s_rfc3325),
    C(s_nohide), C(s_pai), C(s_kvir), C(s_epid), C(s_flow_id), C(s_reg_id), C(s_received),
    C(s_maddr), C(s_rport), C(s_branch), C(s_expires), C(s_lr), C(s_path),
    C(s_100rel_replaces_norefersub), C(s_100rel), C(s_render),
    C(s_INVITE_ACK_CANCEL_BYE_REFER_PRACK_INFO_UPDATE), C(s_com_nortelnetworks_firewall),
    C(s_outbound), C(s_x_pbx_config), C(s_challenge),
};
const named_constant auth_words[] = {
    C(s_Digest), C(s_NTLM), C(s_response), C(s_nonce), C(s_username), C(s_realm),
    C(s_targetname), C(s_gssapi_data), C(s_uri), C(s_qop), C(s_stale), C(s_opaque),
    C(s_nextnonce), C(s_cnonce), C(s_nc),
};
const named_constant directions[] = {
    C(s_i),  // shared with an earlier group
    C(s_in), C(s_out), C(s_o),
};
const named_constant feature_words[] = {
    C(s_always),  // shared with an earlier group
    C(s_dnd), C(s_login), C(s_cell), C(s_record), C(s_page), C(s_redirect), C(s_wakeup),
    C(s_callback), C(s_cell_callback), C(s_conf_join), C(s_mwi), C(s_logout), C(s_reg),
    C(s_system),
};
const named_constant end_reasons[] = {
    C(s_reject),  // shared with an earlier group
    C(s_cancel), C(s_bye), C(s_busy), C(s_oneway), C(s_nomedia), C(s_duration), C(s_timeout),
    C(s_resource), C(s_RG), C(s_NR),
};

struct constant_group {
    const char* name;
    const named_constant* begin;
    const named_constant* end;
};
#define G(x) constant_group{#x, x, x + sizeof(x) / sizeof(x[0])}

const constant_group groups[] = {
    G(transports), G(truth_words), G(languages), G(methods), G(identities), G(web_words),
    G(anonymous_modes), G(resync_events), G(call_objects), G(reason_phrases),
    G(dial_characters), G(failover_modes), G(prompts), G(media_sources), G(call_states),
    G(sdp_words), G(event_packages), G(content_types), G(transfer_encodings), G(switch_words),
    G(header_names), G(compact_headers), G(header_values), G(auth_words), G(directions),
    G(feature_words), G(end_reasons),
};

// The identifier the header's naming rule gives a text.
std::string name_for(const std::string& text)
{
    static const std::map<std::string, std::string> by_meaning = {
        {"*", "s_star"},
        {"#", "s_pound"},
        {"+", "s_plus"},
        {"-", "s_minus"},
        {"/", "s_slash"},
        {"\\", "s_backslash"},
        {":", "s_colon"},
        {"{}", "s_empty_object"},
        {"http://", "s_http_prefix"},
        {"https://", "s_https_prefix"},
        {" selected=\"selected\"", "s_selected_attribute"},
        {"\"Anonymous\" <sip:anonymous@anonymous.invalid>", "s_anonymous_from"},
    };
    auto found = by_meaning.find(text);
    if (found != by_meaning.end()) return found->second;

    std::string rest = text;
    std::string prefix = "s_";
    std::string suffix;
    if (!rest.empty() && rest[0] == '.') {
        prefix += "dot_";
        rest.erase(0, 1);
    } else if (!rest.empty() && (rest[0] == ';' || rest[0] == '$')) {
        rest.erase(0, 1);
    }
    if (!rest.empty()) {
        char last = rest.back();
        if (last == '=') suffix = "_eq";
        if (last == ':') suffix = "_colon";
        if (last == '/') suffix = "_slash";
        if (!suffix.empty()) rest.pop_back();
    }
    std::string core;
    bool in_run = false;
    for (char c : rest) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            if (in_run && !core.empty()) core += '_';
            in_run = false;
            core += c;
        } else {
            in_run = true;
        }
    }
    return prefix + core + suffix;
}

TEST(string_constants, every_name_spells_its_text)
{
    for (const constant_group& group : groups) {
        for (const named_constant* c = group.begin; c != group.end; c++) {
            SCOPED_TRACE(std::string(group.name) + " " + c->name);
            ASSERT_FALSE(c->value->empty());
            EXPECT_EQ(name_for(text_of(*c->value)), c->name);
        }
    }
}

TEST(string_constants, no_text_is_defined_twice)
{
    // A text that two groups share is one constant; two different constants
    // with one text would mean one of them holds the wrong text.
    std::map<std::string, const str*> owner;
    for (const constant_group& group : groups) {
        std::set<std::string> in_group;
        for (const named_constant* c = group.begin; c != group.end; c++) {
            std::string text = text_of(*c->value);
            EXPECT_TRUE(in_group.insert(text).second) << group.name << " repeats " << c->name;
            auto [at, fresh] = owner.emplace(text, c->value);
            EXPECT_TRUE(fresh || at->second == c->value) << c->name << " duplicates a text";
        }
    }
}

TEST(string_constants, texts_sent_to_peers_are_exact)
{
    // Phones and gateways match these byte for byte, letter case included.
    const struct {
        const str& value;
        const char* text;
    } cases[] = {
        {s_Ok, "Ok"},
        {s_Black_listed_Number, "Black listed Number"},
        {s_Call_Transaction_Does_Not_Exist, "Call/Transaction Does Not Exist"},
        {s_Busy_Here, "Busy Here"},
        {s_Request_Terminated, "Request Terminated"},
        {s_Call_Completed_Elsewhere, "Call Completed Elsewhere"},
        {s_Too_Many_Registrations, "Too Many Registrations"},
        {s_Unsupported_Media_Type, "Unsupported Media Type"},
        {s_Call_Id, "Call-Id"},
        {s_SIP_ETag, "SIP-ETag"},
        {s_RAck, "RAck"},
        {s_WWW_Authenticate, "WWW-Authenticate"},
        {s_selected_attribute, " selected=\"selected\""},
        {s_anonymous_from, "\"Anonymous\" <sip:anonymous@anonymous.invalid>"},
        {s_text_plain_charset_us_ascii, "text/plain;charset=\"us-ascii\""},
        {s_text_html_charset_utf_8, "text/html;charset=\"utf-8\""},
        {s_INVITE_ACK_CANCEL_BYE_REFER_PRACK_INFO_UPDATE,
         "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"},
        {s_100rel_replaces_norefersub, "100rel, replaces, norefersub"},
        {s_backslash, "\\"},
        {s_transport_eq, ";transport="},
        {s_check_sync_reboot_false, "check-sync;reboot=false"},
        {s_AES_CM_128_HMAC_SHA1_80, "AES_CM_128_HMAC_SHA1_80"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.value), c.text);
    EXPECT_EQ(s_selected_attribute[0], ' ');
    EXPECT_NE(text_of(s_Call_Id), "Call-ID");
}

TEST(string_constants, address_byte_strings)
{
    const struct {
        const char* name;
        const str& value;
        std::string bytes;
    } cases[] = {
        {"ipv4_any", ipv4_any_bytes, std::string(4, '\0')},
        {"ipv6_any", ipv6_any_bytes, std::string(16, '\0')},
        {"ipv6_loopback", ipv6_loopback_bytes, std::string(15, '\0') + '\x01'},
        {"ipv4_loopback", ipv4_loopback_bytes, std::string("\x7f\x00\x00\x01", 4)},
        {"eight_zero", eight_zero_bytes, std::string(8, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.value.length(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(text_of(c.value), c.bytes);
    }

    // The route probe must be a routable unicast address: not the wildcard,
    // loopback, private, link-local, documentation or multicast ranges.
    ASSERT_EQ(public_probe_address.length(), 4);
    const unsigned char* a = public_probe_address.get_bytes();
    EXPECT_NE(a[0], 0);
    EXPECT_NE(a[0], 10);
    EXPECT_NE(a[0], 127);
    EXPECT_FALSE(a[0] == 169 && a[1] == 254);
    EXPECT_FALSE(a[0] == 172 && (a[1] & 0xf0) == 16);
    EXPECT_FALSE(a[0] == 192 && a[1] == 168);
    EXPECT_FALSE(a[0] == 192 && a[1] == 0 && a[2] == 2);
    EXPECT_FALSE(a[0] == 198 && a[1] == 51 && a[2] == 100);
    EXPECT_FALSE(a[0] == 203 && a[1] == 0 && a[2] == 113);
    EXPECT_LT(a[0], 224);
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
