// Program-wide string constants: protocol words, reason phrases, header names,
// content types, prompt files and option words that many units compare, append
// or send. Built once before main and never changed, so any thread may read them;
// a copy shares the buffer, so passing or storing one copies no bytes.
//
// Names follow the text, so the constant for a word is found without looking:
//   - "s_" and the text; letters and digits keep their case, every run of other
//     characters inside the text becomes one "_":  "udp" s_udp, "HTTP" s_HTTP,
//     "Busy Here" s_Busy_Here, "Content-Length" s_Content_Length,
//     "check-sync;reboot=true" s_check_sync_reboot_true.
//   - A leading "." is spelled "dot_" (".wav" s_dot_wav); a leading ";" or "$"
//     is dropped ("$m/noise.wav" s_m_noise_wav, ";transport=" s_transport_eq).
//   - A final "=", ":" or "/" is spelled "_eq", "_colon", "_slash" ("a=" s_a_eq,
//     "sip:" s_sip_colon, "tftp/" s_tftp_slash); other final punctuation is
//     dropped ("text/plain;charset=\"us-ascii\"" s_text_plain_charset_us_ascii).
//   - Texts of punctuation alone, and a few phrases, are named by meaning:
//     "*" s_star, "#" s_pound, "+" s_plus, "-" s_minus, "/" s_slash,
//     "\\" s_backslash, ":" s_colon, "{}" s_empty_object, "http://" s_http_prefix,
//     "https://" s_https_prefix, " selected=\"selected\"" s_selected_attribute,
//     "\"Anonymous\" <sip:anonymous@anonymous.invalid>" s_anonymous_from.
//   - Address byte strings are not texts and carry descriptive names ending in
//     "_bytes", plus public_probe_address.
// A text used by several groups below exists once. The same text may also be a
// constant of the string unit (true_str, slash_str, ...); the two are
// interchangeable.
#pragma once
#include "core/string/str.h"

// Transports and URI schemes
extern const str s_udp;
extern const str s_tcp;
extern const str s_tls;
extern const str s_sip;
extern const str s_sips;
extern const str s_http;
extern const str s_https;
extern const str s_HTTP;
extern const str s_soap;
extern const str s_soaps;
extern const str s_sip_colon;
extern const str s_transport_eq;
extern const str s_transport;
extern const str s_http_prefix;
extern const str s_https_prefix;
extern const str s_tftp;
extern const str s_tftp_slash;

// Truth words
extern const str s_true;
extern const str s_false;

// Language and region codes: "en" is the default language; "de", "uk" and "au" choose forms of
// spoken numbers and times
extern const str s_en;
extern const str s_de;
extern const str s_uk;
extern const str s_au;

// Request methods
extern const str s_REGISTER;
extern const str s_POST;
extern const str s_GET;
extern const str s_PUT;

// Local and anonymous identities; the name-addr is the RFC 3323 From of an anonymous call,
// written and compared byte for byte
extern const str s_localhost;
extern const str s_lo;
extern const str s_anonymous;
extern const str s_anonymous_from;

// Address byte strings in network order (4 bytes IPv4, 16 bytes IPv6).
extern const str ipv4_any_bytes;
extern const str ipv6_any_bytes;
extern const str ipv6_loopback_bytes;
extern const str ipv4_loopback_bytes;
extern const str eight_zero_bytes;
extern const str public_probe_address;

// Words of the web interface and of CSTA sessions
extern const str s_trunk;
extern const str s_dialplan;
extern const str s_button;
extern const str s_notfound;
extern const str s_pickup;
extern const str s_presence;
extern const str s_black;
extern const str s_white;
extern const str s_domain;
extern const str s_search;
extern const str s_maxlen;
extern const str s_user;
extern const str s_console;
extern const str s_login_name;
extern const str s_phone;
extern const str s_lang;
extern const str s_date;
extern const str s_delalias;
extern const str s_certificate_cert;
extern const str s_id;
extern const str s_login_id;
extern const str s_login_domain;
extern const str s_queue;
extern const str s_filename;
extern const str s_host;
extern const str s_scheme;
extern const str s_name;
extern const str s_display;
extern const str s_custom;
extern const str s_cmc1;
extern const str s_password;
extern const str s_alias_hint;
extern const str s_check_hint;
extern const str s_wav_hint;
extern const str s_image_hint;
extern const str s_update_hint;
extern const str s_skip;
extern const str s_max_accounts;
extern const str s_max_extensions;
extern const str s_max_calls;
extern const str s_max_regs;
extern const str s_tcp_socket;
extern const str s_registered;
extern const str s_coline;
extern const str s_view_type;
extern const str s_show_section;
extern const str s_personal;
extern const str s_calls;
extern const str s_message_wav;
extern const str s_playback_wav;
extern const str s_playpage_wav;
extern const str s_playrec_wav;
extern const str s_x_cgi;
extern const str s_performance;
extern const str s_remote_call_htm;
extern const str s_call_state_htm;
extern const str s_provisioning;
extern const str s_prov;
extern const str s_dest;
extern const str s_src;
extern const str s_auth;
extern const str s_selected_attribute;
extern const str s_msg;
extern const str s_file;
extern const str s_ip;
extern const str s_specify;
extern const str s_empty_object;

// Account settings for anonymous callers
extern const str s_all;
extern const str s_ask;
extern const str s_reject;

// Event values that make phones re-read their configuration
extern const str s_check_sync_reboot_true;
extern const str s_check_sync_reboot_false;

// Call-object types: the feature that owns a call
// (s_trunk, declared above, belongs here too.)
extern const str s_mailbox;
extern const str s_attendant;
extern const str s_caller;
extern const str s_extcall;
extern const str s_hunt;
extern const str s_acd;
extern const str s_hoot;
extern const str s_orbit;
extern const str s_conference;
extern const str s_starcode;
extern const str s_srvflag;
extern const str s_ivrnode;
extern const str s_click2dial;

// SIP reason phrases, sent exactly as written ("Ok", not "OK")
extern const str s_Ok;
extern const str s_Request_Terminated;
extern const str s_Call_Completed_Elsewhere;
extern const str s_Busy_Here;
extern const str s_Permission_Denied;
extern const str s_Authentication_Required;
extern const str s_Not_Found;
extern const str s_Unspecified_Error;
extern const str s_Not_Available;
extern const str s_Too_Many_Registrations;
extern const str s_Bad_Event;
extern const str s_Registration_Not_Possible;
extern const str s_Line_Unavailable;
extern const str s_Service_Unavailable;
extern const str s_Forbidden;
extern const str s_Unauthorized;
extern const str s_Temporarily_Unavailable;
extern const str s_Request_Timeout;
extern const str s_Session_Progress;
extern const str s_Ringing;
extern const str s_Accepted;
extern const str s_Not_Implemented;
extern const str s_Call_Transaction_Does_Not_Exist;
extern const str s_Trying;
extern const str s_Loop_Detected;
extern const str s_Unsupported_Media_Type;
extern const str s_Already_Exists;
extern const str s_Black_listed_Number;

// Dial and separator characters
extern const str s_star;
extern const str s_pound;
extern const str s_plus;
extern const str s_minus;
extern const str s_slash;
extern const str s_backslash;
extern const str s_colon;

// Trunk failover modes
extern const str s_always;
extern const str s_never;
extern const str s_unreg;
extern const str s_only_5xx;
extern const str s_except_busy;

// Prompt files and pauses; "$a/", "$m/" and "$t/" are resolved when a prompt list is played
extern const str s_t_ringback_wav;
extern const str s_a_pb_hold_redirect_wav;
extern const str s_m_noise_wav;
extern const str s_m_dingdong_wav;
extern const str s_m_dongding_wav;
extern const str s_m_mb_beep_wav;
extern const str s_m_bi_charge1_wav;
extern const str s_m_bi_charge3_wav;
extern const str s_a_bi_from_wav;
extern const str s_a_bi_press_0_wav;
extern const str s_a_bi_press_1_wav;
extern const str s_a_bi_press_2_wav;
extern const str s_a_bi_press_3_wav;
extern const str s_a_bi_press_4_wav;
extern const str s_a_bi_press_5_wav;
extern const str s_a_bi_press_6_wav;
extern const str s_a_bi_press_7_wav;
extern const str s_a_bi_press_8_wav;
extern const str s_a_bi_press_9_wav;
extern const str s_a_bi_press_pound_wav;
extern const str s_a_bi_press_star_wav;
extern const str s_a_bi_minus_wav;
extern const str s_a_ex_your_credit_wav;
extern const str s_a_ex_hangup_wav;
extern const str s_a_mb_callback_number_wav;
extern const str s_space10;
extern const str s_space20;
extern const str s_space50;
extern const str s_space5;

// Media sources, file endings and directories
extern const str s_moh_wav;
extern const str s_dot_wav;
extern const str s_dot_bmp;
extern const str s_recordings;
extern const str s_images;
extern const str s_wavein;
extern const str s_rtp;
extern const str s_multicast;
extern const str s_tape;

// Call and leg states
extern const str s_idle;
extern const str s_ringback;
extern const str s_alerting;
extern const str s_connected;
extern const str s_terminated;
extern const str s_onhold;
extern const str s_holding;
extern const str s_seized;
extern const str s_confirmed;
extern const str s_barge;
extern const str s_teach;
extern const str s_listen;
extern const str s_redirected;
extern const str s_normal;

// SDP words and SRTP crypto suites
extern const str s_sendrecv;
extern const str s_recvonly;
extern const str s_sendonly;
extern const str s_inactive;
extern const str s_active;
extern const str s_a_eq;
extern const str s_rtpmap;
extern const str s_ptime;
extern const str s_rtcp;
extern const str s_rtcp_xr;
extern const str s_telephone_event;
extern const str s_AES_CM_128_HMAC_SHA1_0;
extern const str s_AES_CM_128_HMAC_SHA1_32;
extern const str s_AES_CM_128_HMAC_SHA1_80;

// SIP event packages and option tags of subscriptions
// (s_presence, declared above, belongs here too.)
extern const str s_message_summary;
extern const str s_xml_message_summary;
extern const str s_dialog;
extern const str s_presence_winfo;
extern const str s_as_feature_event;
extern const str s_eventlist;
extern const str s_refer;

// Content types
extern const str s_text_xml;
extern const str s_application_soap_xml;
extern const str s_application_dialog_info_xml;
extern const str s_application_simple_message_summary;
extern const str s_application_xml_message_summary;
extern const str s_application_x_tapi;
extern const str s_application_x_www_form_urlencoded;
extern const str s_text_plain;
extern const str s_image_bmp;
extern const str s_image_png;
extern const str s_text_plain_charset_us_ascii;
extern const str s_text_html_charset_utf_8;
extern const str s_multipart_mixed_boundary_eq;
extern const str s_multipart_mixed;
extern const str s_multipart_alternative_boundary_eq;
extern const str s_application_sdp;
extern const str s_application_x_buttons;
extern const str s_multipart;
extern const str s_message_sipfrag;
extern const str s_application_dtmf_relay;

// Transfer encodings of e-mail parts
extern const str s_base64;
extern const str s_quoted_printable;
extern const str s_7bit;
extern const str s_8bit;

// Switches and what happens to a voicemail after it was e-mailed
extern const str s_on;
extern const str s_off;
extern const str s_attach;
extern const str s_plain;
extern const str s_none;
extern const str s_read;
extern const str s_delete;
extern const str s_keep;

// Header names of SIP messages, e-mails and HTTP
extern const str s_User_Agent;
extern const str s_Server;
extern const str s_Alert_Info;
extern const str s_Call_Info;
extern const str s_Answer_Mode;
extern const str s_Subscription_State;
extern const str s_Remote_Party_ID;
extern const str s_Privacy;
extern const str s_Reason;
extern const str s_P_Preferred_Identity;
extern const str s_P_Asserted_Identity;
extern const str s_P_Charging_Vector;
extern const str s_SIP_ETag;
extern const str s_WWW_Authenticate;
extern const str s_Authorization;
extern const str s_Proxy_Authenticate;
extern const str s_Proxy_Authorization;
extern const str s_Authentication_Info;
extern const str s_Refer_To;
extern const str s_Proxy_Require;
extern const str s_Warning;
extern const str s_Event;
extern const str s_Supported;
extern const str s_Require;
extern const str s_RAck;
extern const str s_RSeq;
extern const str s_Allow_Events;
extern const str s_Retry_After;
extern const str s_Diversion;
extern const str s_In_Reply_To;
extern const str s_Allow;
extern const str s_Content_Disposition;
extern const str s_Accept;
extern const str s_Replaces;
extern const str s_From;
extern const str s_To;
extern const str s_Call_Id;
extern const str s_CSeq;
extern const str s_Content_Type;
extern const str s_Subject;
extern const str s_Content_Transfer_Encoding;
extern const str s_Content_Length;
extern const str s_MIME_Version;
extern const str s_Contact;
extern const str s_Expires;
extern const str s_Route;
extern const str s_Record_Route;
extern const str s_Via;
extern const str s_Max_Forwards;

// Compact forms of SIP header names (RFC 3261)
extern const str s_f;
extern const str s_t;
extern const str s_i;
extern const str s_c;
extern const str s_l;
extern const str s_m;
extern const str s_v;

// Header values, parameters and option tags
extern const str s_active_expires_eq;
extern const str s_terminated_reason_noresource;
extern const str s_party;
extern const str s_called;
extern const str s_calling;
extern const str s_screen;
extern const str s_yes;
extern const str s_privacy;
extern const str s_full;
extern const str s_rpi;
extern const str s_rfc3325;
extern const str s_nohide;
extern const str s_pai;
extern const str s_kvir;
extern const str s_epid;
extern const str s_flow_id;
extern const str s_reg_id;
extern const str s_received;
extern const str s_maddr;
extern const str s_rport;
extern const str s_branch;
extern const str s_expires;
extern const str s_lr;
extern const str s_path;
extern const str s_100rel_replaces_norefersub;
extern const str s_100rel;
extern const str s_render;
extern const str s_INVITE_ACK_CANCEL_BYE_REFER_PRACK_INFO_UPDATE;
extern const str s_com_nortelnetworks_firewall;
extern const str s_outbound;
extern const str s_x_pbx_config;
extern const str s_challenge;

// Authentication words (Digest and NTLM parameters)
extern const str s_Digest;
extern const str s_NTLM;
extern const str s_response;
extern const str s_nonce;
extern const str s_username;
extern const str s_realm;
extern const str s_targetname;
extern const str s_gssapi_data;
extern const str s_uri;
extern const str s_qop;
extern const str s_stale;
extern const str s_opaque;
extern const str s_nextnonce;
extern const str s_cnonce;
extern const str s_nc;

// Directions of call records and logs, and of trunk lines reserved for one direction
// (s_i, declared above, belongs here too.)
extern const str s_in;
extern const str s_out;
extern const str s_o;

// Feature words: phone keys, scheduled calls, agent actions
// (s_always, declared above, belongs here too.)
extern const str s_dnd;
extern const str s_login;
extern const str s_cell;
extern const str s_record;
extern const str s_page;
extern const str s_redirect;
extern const str s_wakeup;
extern const str s_callback;
extern const str s_cell_callback;
extern const str s_conf_join;
extern const str s_mwi;
extern const str s_logout;
extern const str s_reg;
extern const str s_system;

// Reasons for ending a call or a media check
// (s_reject, declared above, belongs here too.)
extern const str s_cancel;
extern const str s_bye;
extern const str s_busy;
extern const str s_oneway;
extern const str s_nomedia;
extern const str s_duration;
extern const str s_timeout;
extern const str s_resource;
extern const str s_RG;
extern const str s_NR;
