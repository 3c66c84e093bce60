// The list of the numbered settings: name and default value, in number
// order. The place in the list is the setting's number, so a setting is never
// moved or removed: a new one goes at the end, and a retired one stays as
// GAP(number), which keeps the numbers after it and has no name (never
// written to the settings file, never found by name). Everything that names
// a setting is made from this list: the enumeration below, the table of
// definitions and the count checked against registry_count.
#pragma once

#define VANTREL_SETTING_LIST(X, GAP) \
    X(log_filename, "")                                           /* 0 */ \
    X(log_length, "100")                                          /* 1 */ \
    X(log_keep, "3")                                              /* 2 */ \
    X(log_sip_register, "false")                                  /* 3 */ \
    X(log_sip_subnot, "false")                                    /* 4 */ \
    X(log_sip_other, "false")                                     /* 5 */ \
    X(log_sip_dialog, "false")                                    /* 6 */ \
    X(log_sip_watchlist, "")                                      /* 7 */ \
    X(log_sip_routing, "false")                                   /* 8 */ \
    X(log_event_general, "5")                                     /* 9 */ \
    X(log_event_sip, "5")                                         /* 10 */ \
    X(log_event_media, "5")                                       /* 11 */ \
    X(log_event_app, "5")                                         /* 12 */ \
    X(log_event_email, "5")                                       /* 13 */ \
    X(log_event_webserver, "5")                                   /* 14 */ \
    X(log_event_register, "5")                                    /* 15 */ \
    X(log_event_snmp, "5")                                        /* 16 */ \
    X(log_event_ldap, "5")                                        /* 17 */ \
    X(log_event_config, "5")                                      /* 18 */ \
    X(log_event_trunk, "5")                                       /* 19 */ \
    X(log_event_soap, "5")                                        /* 20 */ \
    X(log_event_tftp, "5")                                        /* 21 */ \
    X(log_event_webclient, "5")                                   /* 22 */ \
    X(log_event_pstn, "5")                                        /* 23 */ \
    X(log_event_tls, "5")                                         /* 24 */ \
    X(log_event_lync, "5")                                        /* 25 */ \
    X(log_event_dns, "5")                                         /* 26 */ \
    X(log_event_billing, "5")                                     /* 27 */ \
    X(reboot_event, "")                                           /* 28 */ \
    X(reboot_action, "")                                          /* 29 */ \
    X(dtmf_gain, "512")                                           /* 30 */ \
    X(tone_gain, "256")                                           /* 31 */ \
    X(tone_thres, "50")                                           /* 32 */ \
    X(tone_repeat, "5")                                           /* 33 */ \
    X(affinity_mask, "")                                          /* 34 */ \
    X(mos_threshold, "30")                                        /* 35 */ \
    X(email_cpu_limit, "true")                                    /* 36 */ \
    X(email_trunk_change, "true")                                 /* 37 */ \
    X(sip_transaction_records, "20000")                           /* 38 */ \
    /* how registration notices reach administrators */ \
    X(email_regstatus, "true")                                    /* 39 */ \
    X(email_restart_system, "true")                               /* 40 */ \
    X(email_new_recording, "true")                                /* 41 */ \
    X(email_coline_allocation, "true")                            /* 42 */ \
    X(email_trunk_failover, "true")                               /* 43 */ \
    X(email_emergency_call, "true")                               /* 44 */ \
    X(email_rtp_timeout, "true")                                  /* 45 */ \
    X(email_call_timeout, "true")                                 /* 46 */ \
    X(email_address_change, "true")                               /* 47 */ \
    X(email_bye_no_media, "true")                                 /* 48 */ \
    X(email_cpu_report, "true")                                   /* 49 */ \
    X(email_blacklist_ip, "true")                                 /* 50 */ \
    X(email_page_failure, "true")                                 /* 51 */ \
    X(email_low_credit, "true")                                   /* 52 */ \
    X(email_trunk_calls, "true")                                  /* 53 */ \
    X(blacklist_expires, "3600")                                  /* 54 */ \
    X(blacklist_attempts, "10")                                   /* 55 */ \
    X(blacklist_period, "1000")                                   /* 56 */ \
    X(ignore_wrong_domain, "false")                               /* 57 */ \
    X(blacklist_user_agent, "friendly-scanner sipcli")            /* 58 */ \
    X(version, "")                                                /* 59 */ \
    X(code_ipadr, "")                                             /* 60 */ \
    X(code_restore, "")                                           /* 61 */ \
    X(code_fabtest, "")                                           /* 62 */ \
    X(code_version, "*#5102938#")                                 /* 63 */ \
    X(sys_name, "")                                               /* 64 */ \
    X(max_loop, "10")                                             /* 65 */ \
    X(extended_status, "")                                        /* 66 */ \
    X(trunk_reinvite, "false")                                    /* 67 */ \
    X(ip_http_port, "80")                                         /* 68 */ \
    X(ip_https_port, "443")                                       /* 69 */ \
    X(ip_sip_udp_port, "5060")                                    /* 70 */ \
    X(ip_sip_tcp_port, "5060")                                    /* 71 */ \
    X(ip_sip_tls_port, "5061")                                    /* 72 */ \
    X(ip_snmp_port, "161")                                        /* 73 */ \
    X(ip_snmp_community, "tarnis")                                /* 74 */ \
    X(ip_tftp_port, "69")                                         /* 75 */ \
    X(ip_ldap_port, "2345")                                       /* 76 */ \
    X(ip_ldaps_port, "2346")                                      /* 77 */ \
    X(ip_replacement_list, "")                                    /* 78 */ \
    X(ip_routing_list, "")                                        /* 79 */ \
    X(ip_public_ip_service_url, "")                               /* 80 */ \
    X(ip_public_ip_interval, "300")                               /* 81 */ \
    X(ip_dhcp_monitor, "67")                                      /* 82 */ \
    X(c2d_root, "")                                               /* 83 */ \
    X(max_udp_invite, "10")                                       /* 84 */ \
    X(tftp_write, "false")                                        /* 85 */ \
    X(tftp_log, "true")                                           /* 86 */ \
    X(port_begin, "49152")                                        /* 87 */ \
    X(port_end, "64512")                                          /* 88 */ \
    X(port_bind4, "")                                             /* 89 */ \
    X(port_bind6, "")                                             /* 90 */ \
    X(ip_manual_ip1, "")                                          /* 91 */ \
    X(ip_manual_ip2, "")                                          /* 92 */ \
    X(http_tls_web, "")                                           /* 93 */ \
    X(http_content, "system")                                     /* 94 */ \
    X(http_rate, "5")                                             /* 95 */ \
    X(http_threads, "500")                                        /* 96 */ \
    /* stream connections per second from one source address; below 1: no pace */ \
    X(sip_rate, "2")                                              /* 97 */ \
    /* most stream connections at once; 0: 100 */ \
    X(sip_threads, "500")                                         /* 98 */ \
    X(pw_user, "admin")                                           /* 99 */ \
    X(pw_pass, "")                                                /* 100 */ \
    X(pw_trusted, "127.0.0.1 [::1]")                              /* 101 */ \
    /* the column key's random half, per installation */ \
    X(random, "")                                                 /* 102 */ \
    X(password_policy, "medium")                                  /* 103 */ \
    X(password_history, "4")                                      /* 104 */ \
    X(password_duration, "")                                      /* 105 */ \
    X(recovery_duration, "3600")                                  /* 106 */ \
    X(allow_empty_passwords, "false")                             /* 107 */ \
    X(session_timeout, "3600")                                    /* 108 */ \
    X(timeout_connected, "120")                                   /* 109 */ \
    X(timeout_hold, "3600")                                       /* 110 */ \
    X(timeout_conference, "3600")                                 /* 111 */ \
    X(allow_pass_through, "true")                                 /* 112 */ \
    X(cookie_duration, "2592000")                                 /* 113 */ \
    X(seize_timeout, "60")                                        /* 114 */ \
    X(tcpcon_web, "10")                                           /* 115 */ \
    X(tcpcon_sip, "256")                                          /* 116 */ \
    X(soap_trusted_ip, "localhost")                               /* 117 */ \
    X(csta_trusted_ip, "")                                        /* 118 */ \
    X(snmp_trusted_ip, "")                                        /* 119 */ \
    X(cdr_keep, "7d")                                             /* 120 */ \
    X(cdr_list_size, "30")                                        /* 121 */ \
    X(max_cdr_num, "25000")                                       /* 122 */ \
    X(button_speed_on_idle, "false")                              /* 123 */ \
    X(button_speed_on_busy, "false")                              /* 124 */ \
    X(conf_terminate, "*9")                                       /* 125 */ \
    X(conf_list, "*0")                                            /* 126 */ \
    X(conf_mute, "*1")                                            /* 127 */ \
    X(conf_unmute, "*2")                                          /* 128 */ \
    X(conf_muteall, "*7")                                         /* 129 */ \
    X(conf_unmuteall, "*8")                                       /* 130 */ \
    X(min_expires, "30")                                          /* 131 */ \
    X(max_expires, "360")                                         /* 132 */ \
    X(sub_expires, "3600")                                        /* 133 */ \
    X(save_registration, "true")                                  /* 134 */ \
    X(cdr_email_size, "1000")                                     /* 135 */ \
    X(symmetrical_rtp, "true")                                    /* 136 */ \
    /* phones get 180 instead of 183 while their call rings */ \
    X(ring180, "false")                                           /* 137 */ \
    X(packet_size, "20")                                          /* 138 */ \
    X(rtcp_loss_rle, "false")                                     /* 139 */ \
    X(rtcp_dup_rle, "false")                                      /* 140 */ \
    X(rtcp_rcpt_times, "false")                                   /* 141 */ \
    X(rtcp_rcvr_rtt, "true")                                      /* 142 */ \
    X(rtcp_stat_summary, "false")                                 /* 143 */ \
    X(rtcp_voip_metrics, "true")                                  /* 144 */ \
    X(always_send_ptime, "false")                                 /* 145 */ \
    X(max_regs, "5")                                              /* 146 */ \
    X(max_web_requests, "500")                                    /* 147 */ \
    X(short_header, "false")                                      /* 148 */ \
    X(support_update, "false")                                    /* 149 */ \
    X(search_audio, "false")                                      /* 150 */ \
    X(codec_preference, "0 8 9 18 2 3")                           /* 151 */ \
    X(codec_lock, "true")                                         /* 152 */ \
    X(mcast_addresses, "")                                        /* 153 */ \
    X(mcast_ttl, "")                                              /* 154 */ \
    X(max_calls, "")                                              /* 155 */ \
    X(max_tar, "2097152")                                         /* 156 */ \
    X(nat_udp, "30")                                              /* 157 */ \
    X(nat_tcp2, "60")                                             /* 158 */ \
    X(web_timeout, "60")                                          /* 159 */ \
    X(soap_cdr_adr, "")                                           /* 160 */ \
    X(soap_cdr_username, "")                                      /* 161 */ \
    X(soap_cdr_password, "")                                      /* 162 */ \
    X(soap_mailbox_file, "")                                      /* 163 */ \
    /* the column key's fixed half, shared by installations sharing row files; empty: */ \
    /* built in */ \
    X(column_key, "")                                             /* 164 */ \
    /* the prompt language, which orders tens and units for every call */ \
    X(language_audio, "en")                                       /* 165 */ \
    X(language_tones, "en")                                       /* 166 */ \
    X(language_web, "en")                                         /* 167 */ \
    X(pnp_description, "pnp.xml")                                 /* 168 */ \
    X(pnp_duration, "30")                                         /* 169 */ \
    X(pnp_open_on_creation, "true")                               /* 170 */ \
    X(ring_description, "ringtones.xml")                          /* 171 */ \
    X(dialplan_description, "dialplans.xml")                      /* 172 */ \
    X(multicast, "true")                                          /* 173 */ \
    X(loop_detection, "true")                                     /* 174 */ \
    X(offer_sdes, "true")                                         /* 175 */ \
    X(max_call_duration, "7200")                                  /* 176 */ \
    X(max_rec_duration, "3600")                                   /* 177 */ \
    X(ani_dom_admin, "true")                                      /* 178 */ \
    X(trunk_dom_admin, "true")                                    /* 179 */ \
    X(dp_dom_admin, "true")                                       /* 180 */ \
    X(ac_dom_admin, "true")                                       /* 181 */ \
    X(perm_sip_pass, "true")                                      /* 182 */ \
    X(multiple_hot_destking, "false")                             /* 183 */ \
    X(register_via_count, "true")                                 /* 184 */ \
    X(send_recording, "true")                                     /* 185 */ \
    X(cdr_type, "")                                               /* 186 */ \
    X(cdr_file_name, "$c/$m/$d.csv")                              /* 187 */ \
    X(cdr_field_seperator, ",")                                   /* 188 */ \
    X(pref_http_scheme, "http")                                   /* 189 */ \
    X(pref_http_address, "")                                      /* 190 */ \
    X(backup_program, "")                                         /* 191 */ \
    X(record_location, "$r/$o/$a/$d-$t-$i-$n.wav")                /* 192 */ \
    X(record_compress, "false")                                   /* 193 */ \
    X(cdr_format, "$w$5g$10c$5d")                                 /* 194 */ \
    X(languages_web, "en")                                        /* 195 */ \
    X(languages_tones, "en")                                      /* 196 */ \
    X(languages_audio, "en")                                      /* 197 */ \
    X(app_login_text, "")                                         /* 198 */ \
    X(app_copyright, "Copyright (c) {0} The vantrel developers")  /* 199 */ \
    X(app_link, "https://vantrel.example/")                       /* 200 */ \
    X(app_help, "https://vantrel.example/docs/")                  /* 201 */ \
    X(app_ua, "")                                                 /* 202 */ \
    X(app_product, "Zentu PBX")                                   /* 203 */ \
    X(app_logo, "")                                               /* 204 */ \
    X(timezone, "GMT")                                            /* 205 */ \
    X(ntp_host, "pool.ntp.org")                                   /* 206 */ \
    X(ip_ntp_port, "")                                            /* 207 */ \
    X(tos_rtp, "ef")                                              /* 208 */ \
    X(tos_sip, "cs5")                                             /* 209 */ \
    X(diversion_style, "")                                        /* 210 */ \
    X(code_record, "false")                                       /* 211 */ \
    X(performance_limit, "50")                                    /* 212 */ \
    X(email_list_performance, "")                                 /* 213 */ \
    X(bandwidth, "")                                              /* 214 */ \
    X(cellphone_timeout, "20")                                    /* 215 */ \
    X(camp_enabled, "true")                                       /* 216 */ \
    X(conf_expiry, "86400")                                       /* 217 */ \
    X(provision_domain_name, "false")                             /* 218 */ \
    X(presence_auth_token, "")                                    /* 219 */ \
    X(email_from, "")                                             /* 220 */ \
    X(email_user, "")                                             /* 221 */ \
    X(email_pass, "")                                             /* 222 */ \
    X(email_smtp, "")                                             /* 223 */ \
    X(smtp_starttls, "true")                                      /* 224 */ \
    X(email_global, "false")                                      /* 225 */ \
    X(email_domain, "")                                           /* 226 */ \
    X(email_certs, "true")                                        /* 227 */ \
    X(cdr_url_global, "true")                                     /* 228 */ \
    X(fresh_url, "")                                              /* 229 */ \
    X(fresh_token, "")                                            /* 230 */ \
    X(fresh_invoice_number, "yymmcccccc")                         /* 231 */ \
    X(usr_change_watch, "true")                                   /* 232 */ \
    X(usr_change_sippass, "true")                                 /* 233 */ \
    X(usr_change_webpass, "true")                                 /* 234 */ \
    X(usr_change_iac, "true")                                     /* 235 */ \
    X(usr_change_cfnat, "true")                                   /* 236 */ \
    X(usr_change_mbe, "true")                                     /* 237 */ \
    X(usr_change_tumpu, "true")                                   /* 238 */ \
    X(usr_change_mnom, "true")                                    /* 239 */ \
    X(usr_change_mea, "true")                                     /* 240 */ \
    X(usr_change_sammbe, "true")                                  /* 241 */ \
    X(usr_change_asam, "true")                                    /* 242 */ \
    X(usr_change_adrbook, "true")                                 /* 243 */ \
    X(crm_server_adr, "")                                         /* 244 */ \
    X(max_tcp_length, "16777216")                                 /* 245 */ \
    X(sdp_savp, "true")                                           /* 246 */ \
    X(web_client_delay, "60")                                     /* 247 */ \
    X(max_ring_duration, "60")                                    /* 248 */ \
    X(extension_status_url, "")                                   /* 249 */ \
    X(aoc_policy, "flat")                                         /* 250 */ \
    X(cdr_call_quality_report, "false")                           /* 251 */ \
    X(hosted_email_address, "")                                   /* 252 */ \
    X(override_thread_limit, "false")                             /* 253 */ \
    X(syslog_server_ip, "")                                       /* 254 */ \
    X(thread_stack_size, "4")                                     /* 255 */ \
    X(sip_log_collection, "true")                                 /* 256 */ \
    X(delete_rec, "true")                                         /* 257 */ \
    /* whether call objects survive a restart */ \
    X(write_cobjs_to_fs, "false")                                 /* 258 */ \
    /* whether call legs survive a restart */ \
    X(write_legs_to_fs, "false")                                  /* 259 */ \
    X(ldap_size_limit, "1000")                                    /* 260 */ \
    X(out_of_dialog_options, "false")                             /* 261 */ \
    X(no_rport, "false")                                          /* 262 */ \
    X(provuser, "")                                               /* 263 */ \
    X(provpass, "")                                               /* 264 */ \
    X(provuser2, "")                                              /* 265 */ \
    X(provpass2, "")                                              /* 266 */ \
    X(provuser3, "")                                              /* 267 */ \
    X(provpass3, "")                                              /* 268 */ \
    X(provuser4, "")                                              /* 269 */ \
    X(provpass4, "")                                              /* 270 */ \
    X(provredirect, "")                                           /* 271 */ \
    X(plain_read_timeout, "10000")                                /* 272 */ \
    X(plain_connect_timeout, "10000")                             /* 273 */ \
    X(sms_adr, "")                                                /* 274 */ \
    X(sms_admin, "")                                              /* 275 */ \
    X(thread_level, "")                                           /* 276 */ \
    X(voicecloud_custid, "")                                      /* 277 */ \
    X(voicecloud_apiurl, "")                                      /* 278 */ \
    X(voicecloud_devkey, "")                                      /* 279 */ \
    /* the dictionary service's HTTPS URL; empty or not https: no exchange */ \
    X(dictionary_url, "")                                         /* 280 */ \
    /* the text that names this installation to outside services; made once */ \
    X(installation_id, "")                                        /* 281 */ \
    /* wrong passwords of one account within an hour before its logins are held */ \
    X(login_guess_limit, "5")                                     /* 282 */ \
    /* the first hold of an account's logins in seconds; each next one twice as long */ \
    X(login_hold_seconds, "30")                                   /* 283 */ \
    /* the longest hold of an account's logins in seconds */ \
    X(login_hold_longest, "3600")                                 /* 284 */
