// Definitions of the program-wide string constants declared in
// string_constants.h. They are built in this order during static start-up,
// before main and before any thread, and released in reverse order at exit.
#include "core/text/string_constants.h"

namespace {

const unsigned char ipv4_zero[4] = {0, 0, 0, 0};
const unsigned char ipv6_zero[16] = {};
const unsigned char ipv6_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const unsigned char ipv4_loopback[4] = {127, 0, 0, 1};
const unsigned char zero8[8] = {};
// A public resolver's address. It only serves as the destination of a route
// lookup (connect() on a UDP socket, which sends nothing), so any routable
// address outside the private and documentation ranges does.
const unsigned char probe[4] = {8, 8, 8, 8};

} // namespace

// Transports and URI schemes
const str s_udp("udp");
const str s_tcp("tcp");
const str s_tls("tls");
const str s_sip("sip");
const str s_sips("sips");
const str s_http("http");
const str s_https("https");
const str s_HTTP("HTTP");
const str s_soap("soap");
const str s_soaps("soaps");
const str s_sip_colon("sip:");
const str s_transport_eq(";transport=");
const str s_transport("transport");
const str s_http_prefix("http://");
const str s_https_prefix("https://");
const str s_tftp("tftp");
const str s_tftp_slash("tftp/");

// Truth words
const str s_true("true");
const str s_false("false");

// Language and region codes
const str s_en("en");
const str s_de("de");
const str s_uk("uk");
const str s_au("au");

// Request methods
const str s_REGISTER("REGISTER");
const str s_POST("POST");
const str s_GET("GET");
const str s_PUT("PUT");

// Local and anonymous identities
const str s_localhost("localhost");
const str s_lo("lo");
const str s_anonymous("anonymous");
const str s_anonymous_from("\"Anonymous\" <sip:anonymous@anonymous.invalid>");

// Address byte strings
const str ipv4_any_bytes(ipv4_zero, 4);
const str ipv6_any_bytes(ipv6_zero, 16);
const str ipv6_loopback_bytes(ipv6_loopback, 16);
const str ipv4_loopback_bytes(ipv4_loopback, 4);
const str eight_zero_bytes(zero8, 8);
const str public_probe_address(probe, 4);

// Words of the web interface and of CSTA sessions
const str s_trunk("trunk");
const str s_dialplan("dialplan");
const str s_button("button");
const str s_notfound("notfound");
const str s_pickup("pickup");
const str s_presence("presence");
const str s_black("black");
const str s_white("white");
const str s_domain("domain");
const str s_search("search");
const str s_maxlen("maxlen");
const str s_user("user");
const str s_console("console");
const str s_login_name("login_name");
const str s_phone("phone");
const str s_lang("lang");
const str s_date("date");
const str s_delalias("delalias");
const str s_certificate_cert("certificate.cert");
const str s_id("id");
const str s_login_id("login_id");
const str s_login_domain("login_domain");
const str s_queue("queue");
const str s_filename("filename");
const str s_host("host");
const str s_scheme("scheme");
const str s_name("name");
const str s_display("display");
const str s_custom("custom");
const str s_cmc1("cmc1");
const str s_password("password");
const str s_alias_hint("alias_hint");
const str s_check_hint("check_hint");
const str s_wav_hint("wav_hint");
const str s_image_hint("image_hint");
const str s_update_hint("update_hint");
const str s_skip("skip");
const str s_max_accounts("max_accounts");
const str s_max_extensions("max_extensions");
const str s_max_calls("max_calls");
const str s_max_regs("max_regs");
const str s_tcp_socket("tcp_socket");
const str s_registered("registered");
const str s_coline("coline");
const str s_view_type("view_type");
const str s_show_section("show_section");
const str s_personal("personal");
const str s_calls("calls");
const str s_message_wav("message.wav");
const str s_playback_wav("playback.wav");
const str s_playpage_wav("playpage.wav");
const str s_playrec_wav("playrec.wav");
const str s_x_cgi("x.cgi");
const str s_performance("performance");
const str s_remote_call_htm("remote_call.htm");
const str s_call_state_htm("call_state.htm");
const str s_provisioning("provisioning");
const str s_prov("prov");
const str s_dest("dest");
const str s_src("src");
const str s_auth("auth");
const str s_selected_attribute(" selected=\"selected\"");
const str s_msg("msg");
const str s_file("file");
const str s_ip("ip");
const str s_specify("specify");
const str s_empty_object("{}");

// Account settings for anonymous callers
const str s_all("all");
const str s_ask("ask");
const str s_reject("reject");

// Event values that make phones re-read their configuration
const str s_check_sync_reboot_true("check-sync;reboot=true");
const str s_check_sync_reboot_false("check-sync;reboot=false");

// Call-object types
const str s_mailbox("mailbox");
const str s_attendant("attendant");
const str s_caller("caller");
const str s_extcall("extcall");
const str s_hunt("hunt");
const str s_acd("acd");
const str s_hoot("hoot");
const str s_orbit("orbit");
const str s_conference("conference");
const str s_starcode("starcode");
const str s_srvflag("srvflag");
const str s_ivrnode("ivrnode");
const str s_click2dial("click2dial");

// SIP reason phrases, sent exactly as written ("Ok", not "OK")
const str s_Ok("Ok");
const str s_Request_Terminated("Request Terminated");
const str s_Call_Completed_Elsewhere("Call Completed Elsewhere");
const str s_Busy_Here("Busy Here");
const str s_Permission_Denied("Permission Denied");
const str s_Authentication_Required("Authentication Required");
const str s_Not_Found("Not Found");
const str s_Unspecified_Error("Unspecified Error");
const str s_Not_Available("Not Available");
const str s_Too_Many_Registrations("Too Many Registrations");
const str s_Bad_Event("Bad Event");
const str s_Registration_Not_Possible("Registration Not Possible");
const str s_Line_Unavailable("Line Unavailable");
const str s_Service_Unavailable("Service Unavailable");
const str s_Forbidden("Forbidden");
const str s_Unauthorized("Unauthorized");
const str s_Temporarily_Unavailable("Temporarily Unavailable");
const str s_Request_Timeout("Request Timeout");
const str s_Session_Progress("Session Progress");
const str s_Ringing("Ringing");
const str s_Accepted("Accepted");
const str s_Not_Implemented("Not Implemented");
const str s_Call_Transaction_Does_Not_Exist("Call/Transaction Does Not Exist");
const str s_Trying("Trying");
const str s_Loop_Detected("Loop Detected");
const str s_Unsupported_Media_Type("Unsupported Media Type");
const str s_Already_Exists("Already Exists");
const str s_Black_listed_Number("Black listed Number");

// Dial and separator characters
const str s_star("*");
const str s_pound("#");
const str s_plus("+");
const str s_minus("-");
const str s_slash("/");
const str s_backslash("\\");
const str s_colon(":");

// Trunk failover modes
const str s_always("always");
const str s_never("never");
const str s_unreg("unreg");
const str s_only_5xx("only_5xx");
const str s_except_busy("except_busy");

// Prompt files and pauses
const str s_t_ringback_wav("$t/ringback.wav");
const str s_a_pb_hold_redirect_wav("$a/pb_hold_redirect.wav");
const str s_m_noise_wav("$m/noise.wav");
const str s_m_dingdong_wav("$m/dingdong.wav");
const str s_m_dongding_wav("$m/dongding.wav");
const str s_m_mb_beep_wav("$m/mb_beep.wav");
const str s_m_bi_charge1_wav("$m/bi_charge1.wav");
const str s_m_bi_charge3_wav("$m/bi_charge3.wav");
const str s_a_bi_from_wav("$a/bi_from.wav");
const str s_a_bi_press_0_wav("$a/bi_press_0.wav");
const str s_a_bi_press_1_wav("$a/bi_press_1.wav");
const str s_a_bi_press_2_wav("$a/bi_press_2.wav");
const str s_a_bi_press_3_wav("$a/bi_press_3.wav");
const str s_a_bi_press_4_wav("$a/bi_press_4.wav");
const str s_a_bi_press_5_wav("$a/bi_press_5.wav");
const str s_a_bi_press_6_wav("$a/bi_press_6.wav");
const str s_a_bi_press_7_wav("$a/bi_press_7.wav");
const str s_a_bi_press_8_wav("$a/bi_press_8.wav");
const str s_a_bi_press_9_wav("$a/bi_press_9.wav");
const str s_a_bi_press_pound_wav("$a/bi_press_pound.wav");
const str s_a_bi_press_star_wav("$a/bi_press_star.wav");
const str s_a_bi_minus_wav("$a/bi_minus.wav");
const str s_a_ex_your_credit_wav("$a/ex_your_credit.wav");
const str s_a_ex_hangup_wav("$a/ex_hangup.wav");
const str s_a_mb_callback_number_wav("$a/mb_callback_number.wav");
const str s_space10("space10");
const str s_space20("space20");
const str s_space50("space50");
const str s_space5("space5");

// Media sources, file endings and directories
const str s_moh_wav("moh.wav");
const str s_dot_wav(".wav");
const str s_dot_bmp(".bmp");
const str s_recordings("recordings");
const str s_images("images");
const str s_wavein("wavein");
const str s_rtp("rtp");
const str s_multicast("multicast");
const str s_tape("tape");

// Call and leg states
const str s_idle("idle");
const str s_ringback("ringback");
const str s_alerting("alerting");
const str s_connected("connected");
const str s_terminated("terminated");
const str s_onhold("onhold");
const str s_holding("holding");
const str s_seized("seized");
const str s_confirmed("confirmed");
const str s_barge("barge");
const str s_teach("teach");
const str s_listen("listen");
const str s_redirected("redirected");
const str s_normal("normal");

// SDP words and SRTP crypto suites
const str s_sendrecv("sendrecv");
const str s_recvonly("recvonly");
const str s_sendonly("sendonly");
const str s_inactive("inactive");
const str s_active("active");
const str s_a_eq("a=");
const str s_rtpmap("rtpmap");
const str s_ptime("ptime");
const str s_rtcp("rtcp");
const str s_rtcp_xr("rtcp-xr");
const str s_telephone_event("telephone-event");
const str s_AES_CM_128_HMAC_SHA1_0("AES_CM_128_HMAC_SHA1_0");
const str s_AES_CM_128_HMAC_SHA1_32("AES_CM_128_HMAC_SHA1_32");
const str s_AES_CM_128_HMAC_SHA1_80("AES_CM_128_HMAC_SHA1_80");

// SIP event packages and option tags of subscriptions
const str s_message_summary("message-summary");
const str s_xml_message_summary("xml-message-summary");
const str s_dialog("dialog");
const str s_presence_winfo("presence.winfo");
const str s_as_feature_event("as-feature-event");
const str s_eventlist("eventlist");
const str s_refer("refer");

// Content types
const str s_text_xml("text/xml");
const str s_application_soap_xml("application/soap+xml");
const str s_application_dialog_info_xml("application/dialog-info+xml");
const str s_application_simple_message_summary("application/simple-message-summary");
const str s_application_xml_message_summary("application/xml-message-summary");
const str s_application_x_tapi("application/x-tapi");
const str s_application_x_www_form_urlencoded("application/x-www-form-urlencoded");
const str s_text_plain("text/plain");
const str s_image_bmp("image/bmp");
const str s_image_png("image/png");
const str s_text_plain_charset_us_ascii("text/plain;charset=\"us-ascii\"");
const str s_text_html_charset_utf_8("text/html;charset=\"utf-8\"");
const str s_multipart_mixed_boundary_eq("multipart/mixed;boundary=");
const str s_multipart_mixed("multipart/mixed");
const str s_multipart_alternative_boundary_eq("multipart/alternative;boundary=");
const str s_application_sdp("application/sdp");
const str s_application_x_buttons("application/x-buttons");
const str s_multipart("multipart");
const str s_message_sipfrag("message/sipfrag");
const str s_application_dtmf_relay("application/dtmf-relay");

// Transfer encodings of e-mail parts
const str s_base64("base64");
const str s_quoted_printable("quoted-printable");
const str s_7bit("7bit");
const str s_8bit("8bit");

// Switches and what happens to a voicemail after it was e-mailed
const str s_on("on");
const str s_off("off");
const str s_attach("attach");
const str s_plain("plain");
const str s_none("none");
const str s_read("read");
const str s_delete("delete");
const str s_keep("keep");

// Header names of SIP messages, e-mails and HTTP
const str s_User_Agent("User-Agent");
const str s_Server("Server");
const str s_Alert_Info("Alert-Info");
const str s_Call_Info("Call-Info");
const str s_Answer_Mode("Answer-Mode");
const str s_Subscription_State("Subscription-State");
const str s_Remote_Party_ID("Remote-Party-ID");
const str s_Privacy("Privacy");
const str s_Reason("Reason");
const str s_P_Preferred_Identity("P-Preferred-Identity");
const str s_P_Asserted_Identity("P-Asserted-Identity");
const str s_P_Charging_Vector("P-Charging-Vector");
const str s_SIP_ETag("SIP-ETag");
const str s_WWW_Authenticate("WWW-Authenticate");
const str s_Authorization("Authorization");
const str s_Proxy_Authenticate("Proxy-Authenticate");
const str s_Proxy_Authorization("Proxy-Authorization");
const str s_Authentication_Info("Authentication-Info");
const str s_Refer_To("Refer-To");
const str s_Proxy_Require("Proxy-Require");
const str s_Warning("Warning");
const str s_Event("Event");
const str s_Supported("Supported");
const str s_Require("Require");
const str s_RAck("RAck");
const str s_RSeq("RSeq");
const str s_Allow_Events("Allow-Events");
const str s_Retry_After("Retry-After");
const str s_Diversion("Diversion");
const str s_In_Reply_To("In-Reply-To");
const str s_Allow("Allow");
const str s_Content_Disposition("Content-Disposition");
const str s_Accept("Accept");
const str s_Replaces("Replaces");
const str s_From("From");
const str s_To("To");
const str s_Call_Id("Call-Id");
const str s_CSeq("CSeq");
const str s_Content_Type("Content-Type");
const str s_Subject("Subject");
const str s_Content_Transfer_Encoding("Content-Transfer-Encoding");
const str s_Content_Length("Content-Length");
const str s_MIME_Version("MIME-Version");
const str s_Contact("Contact");
const str s_Expires("Expires");
const str s_Route("Route");
const str s_Record_Route("Record-Route");
const str s_Via("Via");
const str s_Max_Forwards("Max-Forwards");

// Compact forms of SIP header names (RFC 3261)
const str s_f("f");
const str s_t("t");
const str s_i("i");
const str s_c("c");
const str s_l("l");
const str s_m("m");
const str s_v("v");

// Header values, parameters and option tags
const str s_active_expires_eq("active;expires=");
const str s_terminated_reason_noresource("terminated;reason=noresource");
const str s_party("party");
const str s_called("called");
const str s_calling("calling");
const str s_screen("screen");
const str s_yes("yes");
const str s_privacy("privacy");
const str s_full("full");
const str s_rpi("rpi");
const str s_rfc3325("rfc3325");
const str s_nohide("nohide");
const str s_pai("pai");
const str s_kvir("kvir");
const str s_epid("epid");
const str s_flow_id("flow-id");
const str s_reg_id("reg-id");
const str s_received("received");
const str s_maddr("maddr");
const str s_rport("rport");
const str s_branch("branch");
const str s_expires("expires");
const str s_lr("lr");
const str s_path("path");
const str s_100rel_replaces_norefersub("100rel, replaces, norefersub");
const str s_100rel("100rel");
const str s_render("render");
const str s_INVITE_ACK_CANCEL_BYE_REFER_PRACK_INFO_UPDATE("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
const str s_com_nortelnetworks_firewall("com.nortelnetworks.firewall");
const str s_outbound("outbound");
const str s_x_pbx_config("x-pbx-config");
const str s_challenge("challenge");

// Authentication words (Digest and NTLM parameters)
const str s_Digest("Digest");
const str s_NTLM("NTLM");
const str s_response("response");
const str s_nonce("nonce");
const str s_username("username");
const str s_realm("realm");
const str s_targetname("targetname");
const str s_gssapi_data("gssapi-data");
const str s_uri("uri");
const str s_qop("qop");
const str s_stale("stale");
const str s_opaque("opaque");
const str s_nextnonce("nextnonce");
const str s_cnonce("cnonce");
const str s_nc("nc");

// Directions of call records and logs, and of trunk lines reserved for one direction
const str s_in("in");
const str s_out("out");
const str s_o("o");

// Feature words
const str s_dnd("dnd");
const str s_login("login");
const str s_cell("cell");
const str s_record("record");
const str s_page("page");
const str s_redirect("redirect");
const str s_wakeup("wakeup");
const str s_callback("callback");
const str s_cell_callback("cell_callback");
const str s_conf_join("conf_join");
const str s_mwi("mwi");
const str s_logout("logout");
const str s_reg("reg");
const str s_system("system");

// Reasons for ending a call or a media check
const str s_cancel("cancel");
const str s_bye("bye");
const str s_busy("busy");
const str s_oneway("oneway");
const str s_nomedia("nomedia");
const str s_duration("duration");
const str s_timeout("timeout");
const str s_resource("resource");
const str s_RG("RG");
const str s_NR("NR");
