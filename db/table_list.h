// Every table of the system, declared once: its global, its name (the folder
// of its row files), whether its rows live in files, their form, when they
// are read and with which group of tables they are declared, and its columns
// in order, each with its field name in code, its name in the row files and
// whether it has a value index or is kept enciphered in the files.
// db/schema.h makes a typed table of each; nothing else lists columns.
//
// A column's place here is its number in memory; the row files name each
// column, so a column may be added anywhere.
#pragma once

// C(field, "name", plain | indexed | enciphered | lazy | indexed_lazy | secret |
//   indexed_secret)
// A secret column holds a PIN or the trace of old passwords that stays in
// the clear in the files (the calls look a room's PINs up by value); like
// an enciphered column it is a secret, which an archive without passphrase
// leaves out (see table::is_secret). A table whose rows must not be used
// while such a value is missing declares "secrets_out", where the archive
// names the columns it left out (see table::left_out_secrets_column).
// A lazy column is one the calls keep moving (a count of calls, the time of
// the last one, a binding's expiry): a row whose changes are all of lazy
// columns is written within a second, once (see table::add_lazy_column).
// Every column of a binding is lazy: a storm of new bindings and their
// refreshes is written in one round a second, a binding that ends within its
// first second never reaches the disk, and a stop writes what still waits; a
// crash loses at most that second, and the phones register again.
//
// The columns of the tenant tables (domains, users, trunks, dial_plan,
// dial_plan_entry) carry two more: who may write the column from outside,
// and which row its value names. db/column_rules.h reads them, and fails to
// compile when a column of those tables leaves them out.
//   writer: user | domain_admin | caller_id (a domain administrator where
//           setting ani_dom_admin lets him give caller numbers, else a
//           system administrator) | system_admin | super_admin | server
//   link:   no_link | dial_plan | trunk | location | moh | button_list |
//           account (a row of the same domain, or one a system administrator
//           shared) | one_row (a value one row alone holds, never set for
//           many rows at once)
#define VANTREL_DOMAINS_COLUMNS(C) \
    C(name, "name", indexed, server, no_link) \
    C(display, "display", plain, domain_admin, no_link) \
    C(cfn_timeout, "cfn_timeout", plain, domain_admin, no_link) \
    C(mb_timeout, "mb_timeout", plain, domain_admin, no_link) \
    C(mb_size, "mb_size", plain, domain_admin, no_link) \
    C(mb_pinsize, "mb_pinsize", plain, domain_admin, no_link) \
    C(mb_enter_pin, "mb_enter_pin", plain, domain_admin, no_link) \
    C(mb_min_dur, "mb_min_dur", plain, domain_admin, no_link) \
    C(mb_offer_cell, "mb_offer_cell", plain, domain_admin, no_link) \
    C(trust_callerid, "trust_callerid", plain, domain_admin, no_link) \
    C(disa_cid, "disa_cid", plain, domain_admin, no_link) \
    C(mb_prefix, "mb_prefix", plain, domain_admin, no_link) \
    C(max_mb_duration, "max_mb_duration", plain, system_admin, no_link) \
    C(code_park, "code_park", plain, domain_admin, no_link) \
    C(code_retrieve, "code_retrieve", plain, domain_admin, no_link) \
    C(code_pickup, "code_pickup", plain, domain_admin, no_link) \
    C(code_connect, "code_connect", plain, domain_admin, no_link) \
    C(code_return, "code_return", plain, domain_admin, no_link) \
    C(code_redial, "code_redial", plain, domain_admin, no_link) \
    C(code_cfr, "code_cfr", plain, domain_admin, no_link) \
    C(code_cfaa, "code_cfaa", plain, domain_admin, no_link) \
    C(code_cfae, "code_cfae", plain, domain_admin, no_link) \
    C(code_cfad, "code_cfad", plain, domain_admin, no_link) \
    C(code_cfbe, "code_cfbe", plain, domain_admin, no_link) \
    C(code_cfbd, "code_cfbd", plain, domain_admin, no_link) \
    C(code_cfne, "code_cfne", plain, domain_admin, no_link) \
    C(code_cfnd, "code_cfnd", plain, domain_admin, no_link) \
    C(code_bcide, "code_bcide", plain, domain_admin, no_link) \
    C(code_bcidd, "code_bcidd", plain, domain_admin, no_link) \
    C(code_banoe, "code_banoe", plain, domain_admin, no_link) \
    C(code_banod, "code_banod", plain, domain_admin, no_link) \
    C(code_dnde, "code_dnde", plain, domain_admin, no_link) \
    C(code_dndd, "code_dndd", plain, domain_admin, no_link) \
    C(code_roomcleaned, "code_roomcleaned", plain, domain_admin, no_link) \
    C(code_agent_login, "code_agent_login", plain, domain_admin, no_link) \
    C(code_agent_logout, "code_agent_logout", plain, domain_admin, no_link) \
    C(code_play_recs, "code_play_recs", plain, domain_admin, no_link) \
    C(code_clrvm, "code_clrvm", plain, domain_admin, no_link) \
    C(code_intercom, "code_intercom", plain, domain_admin, no_link) \
    C(code_govm, "code_govm", plain, domain_admin, no_link) \
    C(code_rec, "code_rec", plain, domain_admin, no_link) \
    C(code_transfer, "code_transfer", plain, domain_admin, no_link) \
    C(code_conf, "code_conf", plain, domain_admin, no_link) \
    C(code_trace, "code_trace", plain, domain_admin, no_link) \
    C(code_vme, "code_vme", plain, domain_admin, no_link) \
    C(code_vmd, "code_vmd", plain, domain_admin, no_link) \
    C(code_barge, "code_barge", plain, domain_admin, no_link) \
    C(code_listen, "code_listen", plain, domain_admin, no_link) \
    C(code_teach, "code_teach", plain, domain_admin, no_link) \
    C(code_white, "code_white", plain, domain_admin, no_link) \
    C(code_black, "code_black", plain, domain_admin, no_link) \
    C(code_page, "code_page", plain, domain_admin, no_link) \
    C(code_seize, "code_seize", plain, domain_admin, no_link) \
    C(code_unseize, "code_unseize", plain, domain_admin, no_link) \
    C(code_readvm, "code_readvm", plain, domain_admin, no_link) \
    C(code_callcell, "code_callcell", plain, domain_admin, no_link) \
    C(code_wakeup, "code_wakeup", plain, domain_admin, no_link) \
    C(code_credit, "code_credit", plain, domain_admin, no_link) \
    C(code_cleanup, "code_cleanup", plain, domain_admin, no_link) \
    C(code_c1, "code_c1", plain, domain_admin, no_link) \
    C(code_c2, "code_c2", plain, domain_admin, no_link) \
    C(code_cm, "code_cm", plain, domain_admin, no_link) \
    C(email_from, "email_from", plain, domain_admin, no_link) \
    C(email_user, "email_user", plain, domain_admin, no_link) \
    C(email_pass, "email_pass", enciphered, domain_admin, no_link) \
    C(email_smtp, "email_smtp", plain, domain_admin, no_link) \
    C(email_starttls, "email_starttls", plain, domain_admin, no_link) \
    C(email_cdr, "email_cdr", plain, domain_admin, no_link) \
    C(default_dialplan, "default_dialplan", plain, domain_admin, dial_plan) \
    C(max_extensions, "max_extensions", plain, system_admin, no_link) \
    C(max_attendants, "max_attendants", plain, system_admin, no_link) \
    C(max_callingcards, "max_callingcards", plain, system_admin, no_link) \
    C(max_hunts, "max_hunts", plain, system_admin, no_link) \
    C(max_hoots, "max_hoots", plain, system_admin, no_link) \
    C(max_srvflags, "max_srvflags", plain, system_admin, no_link) \
    C(max_ivrnodes, "max_ivrnodes", plain, system_admin, no_link) \
    C(max_acds, "max_acds", plain, system_admin, no_link) \
    C(max_conferences, "max_conferences", plain, system_admin, no_link) \
    C(max_colines, "max_colines", plain, system_admin, no_link) \
    C(max_calls, "max_calls", plain, system_admin, no_link) \
    C(max_trunk_calls, "max_trunk_calls", plain, system_admin, no_link) \
    C(max_trunk_notify, "max_trunk_notify", plain, system_admin, no_link) \
    C(max_call_duration, "max_call_duration", plain, system_admin, no_link) \
    C(voice2text, "voice2text", plain, domain_admin, no_link) \
    C(visible, "visible", plain, super_admin, no_link) \
    C(prov_proxy, "prov_proxy", plain, domain_admin, no_link) \
    C(mailbox_escape, "mailbox_escape", plain, domain_admin, no_link) \
    C(record_annoucement, "record_annoucement", plain, domain_admin, no_link) \
    C(lang_audio, "lang_audio", plain, domain_admin, no_link) \
    C(lang_patterns, "lang_patterns", plain, domain_admin, no_link) \
    C(lang_tones, "lang_tones", plain, domain_admin, no_link) \
    C(moh, "moh", plain, domain_admin, moh) \
    C(tz, "tz", plain, domain_admin, no_link) \
    C(dp, "dp", plain, domain_admin, no_link) \
    C(country_code, "country_code", plain, domain_admin, no_link) \
    C(area_code, "area_code", plain, domain_admin, no_link) \
    C(lang_web, "lang_web", plain, domain_admin, no_link) \
    C(voicemail, "voicemail", plain, domain_admin, no_link) \
    C(from_style, "from_style", plain, domain_admin, no_link) \
    C(to_style, "to_style", plain, domain_admin, no_link) \
    C(canon, "canon", plain, domain_admin, no_link) \
    C(park_reminder, "park_reminder", plain, domain_admin, no_link) \
    C(e911, "e911", plain, domain_admin, no_link) \
    C(e911_emails, "e911_emails", plain, domain_admin, no_link) \
    C(e911_ani, "e911_ani", plain, domain_admin, no_link) \
    C(rec_hunt, "rec_hunt", plain, domain_admin, no_link) \
    C(rec_acd, "rec_acd", plain, domain_admin, no_link) \
    C(rec_extension, "rec_extension", plain, domain_admin, no_link) \
    C(rec_internal, "rec_internal", plain, domain_admin, no_link) \
    C(rec_external, "rec_external", plain, domain_admin, no_link) \
    C(rec_911, "rec_911", plain, domain_admin, no_link) \
    C(rec_custid, "rec_custid", plain, domain_admin, no_link) \
    C(rec_siteid, "rec_siteid", plain, domain_admin, no_link) \
    C(reset_dnd, "reset_dnd", plain, domain_admin, no_link) \
    C(reset_hot, "reset_hot", plain, domain_admin, no_link) \
    C(reset_block_cid, "reset_block_cid", plain, domain_admin, no_link) \
    C(camp_enabled, "camp_enabled", plain, domain_admin, no_link) \
    C(last_cmc, "last_cmc", plain, domain_admin, no_link) \
    C(mailbox_call, "mailbox_call", plain, domain_admin, no_link) \
    C(record_start, "record_start", plain, domain_admin, no_link) \
    C(record_end, "record_end", plain, domain_admin, no_link) \
    C(park_call, "park_call", plain, domain_admin, no_link) \
    C(end_call, "end_call", plain, domain_admin, no_link) \
    C(prov_user, "prov_user", plain, domain_admin, no_link) \
    C(prov_pass, "prov_pass", enciphered, domain_admin, no_link) \
    C(prov_pin, "prov_pin", enciphered, domain_admin, no_link) \
    C(charge_beep, "charge_beep", plain, domain_admin, no_link) \
    C(cdr_adr, "cdr_adr", plain, system_admin, no_link) \
    C(cdr_user, "cdr_user", plain, system_admin, no_link) \
    C(cdr_pass, "cdr_pass", enciphered, system_admin, no_link) \
    C(ani, "ani", plain, caller_id, no_link) \
    C(max_regs, "max_regs", plain, system_admin, no_link) \
    C(parm1, "parm1", plain, domain_admin, no_link) \
    C(parm2, "parm2", plain, domain_admin, no_link) \
    C(parm3, "parm3", plain, domain_admin, no_link) \
    C(credit, "credit", plain, system_admin, no_link) \
    C(seven_digits, "seven_digits", plain, domain_admin, no_link) \
    C(trback, "trback", plain, domain_admin, no_link) \
    C(email_dom_black_call, "email_dom_black_call", plain, domain_admin, no_link) \
    C(rb, "rb", plain, domain_admin, no_link) \
    C(rbb, "rbb", plain, domain_admin, no_link) \
    C(cmcmode, "cmcmode", plain, domain_admin, no_link) \
    C(play_envelope, "play_envelope", plain, domain_admin, no_link) \
    C(midnight_logout, "midnight_logout", plain, domain_admin, no_link) \
    C(welcome_email, "welcome_email", plain, domain_admin, no_link) \
    C(delete_alias, "delete_alias", plain, domain_admin, no_link) \
    C(rec_message, "rec_message", plain, domain_admin, no_link) \
    C(urc, "urc", plain, domain_admin, no_link) \
    C(display_format, "display_format", plain, domain_admin, no_link) \
    C(mb_fail_count, "mb_fail_count", plain, domain_admin, no_link) \
    C(lync_address, "lync_address", plain, domain_admin, no_link) \
    C(code_ob, "code_ob", plain, domain_admin, no_link) \
    C(cdr_as_att, "cdr_as_att", plain, domain_admin, no_link) \
    C(default_location, "default_location", plain, domain_admin, location) \
    C(extn_pai, "extn_pai", plain, domain_admin, no_link) \
    C(max_idle, "max_idle", plain, system_admin, no_link) \
    C(log_level, "log_level", plain, domain_admin, no_link) \
    C(sms_adr, "sms_adr", plain, domain_admin, no_link) \
    C(acturl_username, "acturl_username", plain, domain_admin, no_link) \
    C(notification_url, "notification_url", plain, domain_admin, no_link) \
    C(acturl_password, "acturl_password", enciphered, domain_admin, no_link) \
    C(acturl_call, "acturl_call", plain, domain_admin, no_link) \
    C(acturl_wakeupcall, "acturl_wakeupcall", plain, domain_admin, no_link) \
    C(acturl_clearwakeup, "acturl_clearwakeup", plain, domain_admin, no_link) \
    C(acturl_missedwakeup, "acturl_missedwakeup", plain, domain_admin, no_link) \
    C(acturl_dnd, "acturl_dnd", plain, domain_admin, no_link) \
    C(acturl_cleardnd, "acturl_cleardnd", plain, domain_admin, no_link) \
    C(acturl_roomcleaned, "acturl_roomcleaned", plain, domain_admin, no_link) \
    C(acturl_emergency, "acturl_emergency", plain, domain_admin, no_link) \
    C(uhll_adr, "uhll_adr", plain, domain_admin, no_link) \
    C(uhll_dmm, "uhll_dmm", plain, domain_admin, no_link) \
    C(billing_start, "billing_start", plain, system_admin, no_link) \
    C(billing_email, "billing_email", plain, system_admin, no_link) \
    C(billing_number, "billing_number", plain, system_admin, no_link) \
    C(billing_discount, "billing_discount", plain, system_admin, no_link) \
    C(billing_firstname, "billing_firstname", plain, system_admin, no_link) \
    C(billing_lastname, "billing_lastname", plain, system_admin, no_link) \
    C(billing_organization, "billing_organization", plain, system_admin, no_link)

#define VANTREL_DOMAIN_ALIAS_COLUMNS(C) \
    C(domain, "domain", indexed) \
    C(name, "name", indexed)

#define VANTREL_USERS_COLUMNS(C) \
    C(alias, "alias", plain, server, no_link) \
    C(domain, "domain", indexed, server, no_link) \
    C(type, "type", indexed, server, no_link) \
    C(id, "id", indexed, server, no_link) \
    C(disabled, "disabled", plain, domain_admin, no_link) \
    C(dialog_state, "dialog_state", plain, server, no_link) \
    C(dialog_version, "dialog_version", plain, server, no_link) \
    C(dialog_subscribe, "dialog_subscribe", plain, user, no_link) \
    C(dial_plan, "dial_plan", plain, domain_admin, dial_plan) \
    C(param1, "param1", plain, domain_admin, no_link) \
    C(param2, "param2", plain, domain_admin, no_link) \
    C(param3, "param3", plain, domain_admin, no_link) \
    C(epid, "epid", indexed, domain_admin, one_row) \
    C(ani, "ani", plain, caller_id, no_link) \
    C(acdani, "acdani", plain, caller_id, no_link) \
    C(email_cdr, "email_cdr", plain, domain_admin, no_link) \
    C(credit, "credit", plain, system_admin, no_link) \
    C(rf, "rf", plain, domain_admin, no_link) \
    C(rb, "rb", plain, domain_admin, no_link) \
    C(cdr_time, "cdr_time", plain, domain_admin, no_link) \
    C(max_cdrs, "max_cdrs", plain, system_admin, no_link) \
    C(max_call_duration, "max_call_duration", plain, system_admin, no_link) \
    C(location, "location", plain, user, location) \
    C(visible, "visible", plain, user, no_link) \
    C(prev_dial_plan, "prev_dial_plan", plain, server, no_link) \
    C(view_settings, "view_settings", plain, user, no_link)

#define VANTREL_USER_ALIAS_COLUMNS(C) \
    C(user, "user", indexed) \
    C(domain, "domain", indexed) \
    C(name, "name", indexed) \
    C(display, "display", plain) \
    C(text, "text", plain) \
    C(wav, "wav", plain) \
    C(comment, "comment", plain)

#define VANTREL_ADMINS_COLUMNS(C) \
    C(name, "name", indexed) \
    C(domain, "domain", indexed) \
    C(password, "password", enciphered) \
    C(email, "email", plain) \
    C(phone, "phone", plain)

// "lastcall" stands first: every registration and call of the account writes
// it, and a row holds a slot for every column up to its highest value, so in
// a high place it gave each account row slots for nearly every column.
#define VANTREL_EXTENSIONS_COLUMNS(C) \
    C(lastcall, "lastcall", lazy) \
    C(password, "password", enciphered) \
    C(web_pass, "web_pass", enciphered) \
    C(sip_hist, "sip_hist", secret) \
    C(web_hist, "web_hist", secret) \
    C(web_recover, "web_recover", enciphered) \
    C(admin, "admin", plain) \
    C(dial_plan, "dial_plan", plain) \
    C(first_name, "first_name", plain) \
    C(display_name, "display_name", plain) \
    C(auth_adr, "auth_adr", plain) \
    C(mb_enable, "mb_enable", plain) \
    C(mb_timeout, "mb_timeout", plain) \
    C(mb_pin, "mb_pin", enciphered) \
    C(mb_size, "mb_size", plain) \
    C(mb_offer_cell, "mb_offer_cell", plain) \
    C(fax, "fax", plain) \
    C(mb_play_env, "mb_play_env", plain) \
    C(email_address, "email_address", plain) \
    C(email_vmail, "email_vmail", plain) \
    C(vmail_option, "vmail_option", plain) \
    C(email_missed, "email_missed", plain) \
    C(email_mb_full, "email_mb_full", plain) \
    C(email_all, "email_all", plain) \
    C(email_status, "email_status", plain) \
    C(email_black_call, "email_black_call", plain) \
    C(block_cid, "block_cid", plain) \
    C(anonymous, "anonymous", plain) \
    C(cfr, "cfr", indexed) \
    C(cfa, "cfa", plain) \
    C(cfa_times, "cfa_times", plain) \
    C(cfb, "cfb", plain) \
    C(cfb_times, "cfb_times", plain) \
    C(bob, "bob", plain) \
    C(cfn, "cfn", plain) \
    C(cfn_timeout, "cfn_timeout", plain) \
    C(cfn_times, "cfn_times", plain) \
    C(cfd, "cfd", plain) \
    C(hunt, "hunt", plain) \
    C(dnd, "dnd", plain) \
    C(vm_indicator, "vm_indicator", plain) \
    C(ua_type, "ua_type", plain) \
    C(mwi, "mwi", plain) \
    C(name_use, "name_use", plain) \
    C(personal, "personal", plain) \
    C(personal_greetings, "personal_greetings", plain) \
    C(call_return, "call_return", lazy) \
    C(call_redial, "call_redial", lazy) \
    C(callback, "callback", plain) \
    C(mac, "mac", plain) \
    C(mailbox_access, "mailbox_access", plain) \
    C(barge, "barge", plain) \
    C(listen, "listen", plain) \
    C(teach, "teach", plain) \
    C(disturb, "disturb", plain) \
    C(picom, "picom", plain) \
    C(pcall, "pcall", plain) \
    C(pcc, "pcc", plain) \
    C(predir, "predir", plain) \
    C(cleanup, "cleanup", plain) \
    C(playrec, "playrec", plain) \
    C(log_register, "log_register", plain) \
    C(rec_extension, "rec_extension", plain) \
    C(rec_internal, "rec_internal", plain) \
    C(rec_external, "rec_external", plain) \
    C(rec_911, "rec_911", plain) \
    C(avail, "avail", lazy) \
    C(tz, "tz", plain) \
    C(lang_web, "lang_web", plain) \
    C(lang_audio, "lang_audio", plain) \
    C(presence, "presence", plain) \
    C(lines, "lines", plain) \
    C(cw, "cw", plain) \
    C(cell_dis, "cell_dis", plain) \
    C(cell_mwi, "cell_mwi", plain) \
    C(cell_time, "cell_time", plain) \
    C(cell_night, "cell_night", plain) \
    C(cell_hunt, "cell_hunt", plain) \
    C(cell_acd, "cell_acd", plain) \
    C(cell_conn, "cell_conn", plain) \
    C(cell_c2d, "cell_c2d", plain) \
    C(cell_never, "cell_never", plain) \
    C(cell_always, "cell_always", plain) \
    C(hours_mon, "hours_mon", plain) \
    C(hours_tue, "hours_tue", plain) \
    C(hours_wed, "hours_wed", plain) \
    C(hours_thu, "hours_thu", plain) \
    C(hours_fri, "hours_fri", plain) \
    C(hours_sat, "hours_sat", plain) \
    C(hours_sun, "hours_sun", plain) \
    C(hours_holiday, "hours_holiday", plain) \
    C(picture, "picture", plain) \
    C(tagline, "tagline", plain) \
    C(codecs, "codecs", plain) \
    C(pcap, "pcap", plain) \
    C(mailbox_escape, "mailbox_escape", plain) \
    C(mailbox_escape9, "mailbox_escape9", plain) \
    C(profile, "profile", plain) \
    C(profilename, "profilename", plain) \
    C(pnp_open, "pnp_open", plain) \
    C(orbits, "orbits", plain) \
    C(pickups, "pickups", plain) \
    C(active_calls, "active_calls", lazy) \
    C(edest, "edest", plain) \
    C(eani, "eani", plain) \
    C(wakeup, "wakeup", plain) \
    C(showacd, "showacd", plain) \
    C(max_regs, "max_regs", plain) \
    C(adrbook_pref, "adrbook_pref", plain) \
    C(include_local, "include_local", plain) \
    C(position, "position", plain) \
    C(no_vpa, "no_vpa", plain) \
    C(cell_callback, "cell_callback", plain) \
    C(cell_callback_dest, "cell_callback_dest", plain) \
    C(door_url, "door_url", plain) \
    C(use_acd_dp, "use_acd_dp", plain) \
    C(num_acds, "num_acds", plain) \
    C(wakeup_fail_email, "wakeup_fail_email", plain) \
    C(mailbox_group, "mailbox_group", plain) \
    C(moh, "moh", plain) \
    C(melody, "melody", plain) \
    C(total_reg, "total_reg", plain) \
    C(lync_username, "lync_username", plain) \
    C(lync_authname, "lync_authname", plain) \
    C(lync_password, "lync_password", enciphered) \
    C(lync_uuid, "lync_uuid", plain) \
    C(extcall, "extcall", plain) \
    C(extts, "extts", plain) \
    C(euse, "euse", plain) \
    C(actsync_username, "actsync_username", plain) \
    C(actsync_password, "actsync_password", enciphered) \
    C(actsync_address, "actsync_address", plain) \
    C(actsync_cert, "actsync_cert", plain) \
    C(actsync_calendar, "actsync_calendar", plain) \
    C(actsync_room, "actsync_room", plain) \
    C(actsync_timer, "actsync_timer", plain) \
    C(carddav_email, "carddav_email", plain) \
    C(crm_username, "crm_username", plain) \
    C(crm_password, "crm_password", enciphered) \
    C(crm_address, "crm_address", plain) \
    C(crm_type, "crm_type", plain) \
    C(secrets_out, "secrets_out", plain)

#define VANTREL_EXTLOG_COLUMNS(C) \
    C(u, "u", indexed) \
    C(t, "t", plain) \
    C(a, "a", plain) \
    C(w, "w", plain) \
    C(m, "m", plain)

#define VANTREL_AGENT_LOGINS_COLUMNS(C) \
    C(e, "e", indexed) \
    C(g, "g", indexed) \
    C(t, "t", plain) \
    C(a, "a", plain) \
    C(r, "r", plain)

#define VANTREL_MACS_COLUMNS(C) \
    C(adr, "adr", indexed) \
    C(user, "user", indexed) \
    C(pass, "pass", enciphered)

#define VANTREL_CSEQS_COLUMNS(C) \
    C(i, "i", indexed) \
    C(t, "t", plain) \
    C(e, "e", plain) \
    C(n, "n", plain)

#define VANTREL_CELLS_COLUMNS(C) \
    C(number, "number", indexed) \
    C(user, "user", indexed)

#define VANTREL_ATTENDANTS_COLUMNS(C) \
    C(excluded, "excluded", plain) \
    C(limited, "limited", plain) \
    C(wavfile, "wavfile", plain) \
    C(wf1, "wf1", plain) \
    C(wf2, "wf2", plain) \
    C(wf3, "wf3", plain) \
    C(wf4, "wf4", plain) \
    C(wf5, "wf5", plain) \
    C(wc1, "wc1", plain) \
    C(wc2, "wc2", plain) \
    C(wc3, "wc3", plain) \
    C(wc4, "wc4", plain) \
    C(wc5, "wc5", plain) \
    C(flag, "flag", plain) \
    C(night, "night", plain) \
    C(timeout, "timeout", plain) \
    C(operator_, "operator", plain) \
    C(name_trigger, "name_trigger", plain) \
    C(min_digits, "min_digits", plain) \
    C(first_lang, "first_lang", plain) \
    C(second_lang, "second_lang", plain) \
    C(code_0, "code_0", plain) \
    C(code_1, "code_1", plain) \
    C(code_2, "code_2", plain) \
    C(code_3, "code_3", plain) \
    C(code_4, "code_4", plain) \
    C(code_5, "code_5", plain) \
    C(code_6, "code_6", plain) \
    C(code_7, "code_7", plain) \
    C(code_8, "code_8", plain) \
    C(code_9, "code_9", plain) \
    C(input_0, "input_0", plain) \
    C(input_1, "input_1", plain) \
    C(input_2, "input_2", plain) \
    C(input_3, "input_3", plain) \
    C(input_4, "input_4", plain) \
    C(input_5, "input_5", plain) \
    C(input_6, "input_6", plain) \
    C(input_7, "input_7", plain) \
    C(input_8, "input_8", plain) \
    C(input_9, "input_9", plain) \
    C(prompt_0, "prompt_0", plain) \
    C(prompt_1, "prompt_1", plain) \
    C(prompt_2, "prompt_2", plain) \
    C(prompt_3, "prompt_3", plain) \
    C(prompt_4, "prompt_4", plain) \
    C(prompt_5, "prompt_5", plain) \
    C(prompt_6, "prompt_6", plain) \
    C(prompt_7, "prompt_7", plain) \
    C(prompt_8, "prompt_8", plain) \
    C(prompt_9, "prompt_9", plain) \
    C(def_gap, "def_gap", plain) \
    C(gap_0, "gap_0", plain) \
    C(gap_1, "gap_1", plain) \
    C(gap_2, "gap_2", plain) \
    C(gap_3, "gap_3", plain) \
    C(gap_4, "gap_4", plain) \
    C(gap_5, "gap_5", plain) \
    C(gap_6, "gap_6", plain) \
    C(gap_7, "gap_7", plain) \
    C(gap_8, "gap_8", plain) \
    C(gap_9, "gap_9", plain) \
    C(completion, "completion", plain) \
    C(action, "action", plain) \
    C(parameter, "parameter", plain) \
    C(record_code, "record_code", plain) \
    C(record_ext, "record_ext", plain) \
    C(verify, "verify", plain) \
    C(admin, "admin", plain) \
    C(hangup, "hangup", plain) \
    C(display, "display", plain) \
    C(se, "se", plain) \
    C(sd, "sd", plain) \
    C(sl, "sl", plain) \
    C(answer_wait, "answer_wait", plain) \
    C(welcome_loop, "welcome_loop", plain) \
    C(special_key, "special_key", plain) \
    C(play_def, "play_def", plain) \
    C(def_file, "def_file", plain) \
    C(name_confirm, "name_confirm", plain) \
    C(moh, "moh", plain)

#define VANTREL_AUTOCALLBACK_COLUMNS(C) \
    C(fuser, "fuser", plain) \
    C(tuser, "tuser", plain) \
    C(number, "number", plain) \
    C(ts, "ts", plain) \
    C(active, "active", plain)

#define VANTREL_CALLINGCARDS_COLUMNS(C) \
    C(block_cid, "block_cid", plain) \
    C(num_id, "num_id", plain) \
    C(intern, "intern", plain) \
    C(callback, "callback", plain) \
    C(balthres, "balthres", plain) \
    C(autodial, "autodial", plain)

#define VANTREL_HUNTS_COLUMNS(C) \
    C(st1_ext, "st1_ext", plain) \
    C(st1_dur, "st1_dur", plain) \
    C(st1_miss, "st1_miss", plain) \
    C(st2_ext, "st2_ext", plain) \
    C(st2_dur, "st2_dur", plain) \
    C(st2_miss, "st2_miss", plain) \
    C(st3_ext, "st3_ext", plain) \
    C(st3_dur, "st3_dur", plain) \
    C(st3_miss, "st3_miss", plain) \
    C(st4_ext, "st4_ext", plain) \
    C(melody, "melody", plain) \
    C(from_header, "from_header", plain) \
    C(display, "display", plain) \
    C(flag, "flag", plain) \
    C(night, "night", plain) \
    C(rec, "rec", plain) \
    C(moh, "moh", plain) \
    C(conn_sym, "conn_sym", plain) \
    C(ncf, "ncf", plain) \
    C(hunt_anonymous_dest, "hunt_anonymous_dest", plain) \
    C(email, "email", plain)

#define VANTREL_HOOTS_COLUMNS(C) \
    C(ext, "ext", plain) \
    C(display, "display", plain) \
    C(perm, "perm", plain) \
    C(mode, "mode", plain) \
    C(ip, "ip", plain) \
    C(codec, "codec", plain) \
    C(record, "record", plain) \
    C(playback, "playback", plain) \
    C(wavfile, "wavfile", plain)

#define VANTREL_SRVFLAGS_COLUMNS(C) \
    C(state, "state", plain) \
    C(last, "last", plain) \
    C(display, "display", plain) \
    C(allow_ext, "allow_ext", plain) \
    C(pin, "pin", enciphered) \
    C(mode, "mode", plain) \
    C(invert, "invert", plain) \
    C(mon, "mon", plain) \
    C(tue, "tue", plain) \
    C(wed, "wed", plain) \
    C(thu, "thu", plain) \
    C(fri, "fri", plain) \
    C(sat, "sat", plain) \
    C(sun, "sun", plain) \
    C(holiday, "holiday", plain) \
    C(sound, "sound", plain)

#define VANTREL_IVRNODES_COLUMNS(C) \
    C(wavfile, "wavfile", plain) \
    C(match, "match", plain) \
    C(match_from, "match_from", plain) \
    C(match_to, "match_to", plain) \
    C(soap_uri, "soap_uri", plain) \
    C(admin, "admin", plain) \
    C(display, "display", plain) \
    C(timeout, "timeout", plain) \
    C(mute, "mute", plain) \
    C(language, "language", plain) \
    C(acturl_username, "acturl_username", plain) \
    C(acturl_password, "acturl_password", enciphered) \
    C(acturl_settings, "acturl_settings", plain) \
    C(acturl_regex, "acturl_regex", plain)

#define VANTREL_ACDS_COLUMNS(C) \
    C(wavfile0, "wavfile0", plain) \
    C(wavfile1, "wavfile1", plain) \
    C(wavfile2, "wavfile2", plain) \
    C(wavfile3, "wavfile3", plain) \
    C(wavfile4, "wavfile4", plain) \
    C(wavfile5, "wavfile5", plain) \
    C(wavfile6, "wavfile6", plain) \
    C(wavfile7, "wavfile7", plain) \
    C(wavfile8, "wavfile8", plain) \
    C(wavfile9, "wavfile9", plain) \
    C(agents, "agents", plain) \
    C(all_agents, "all_agents", plain) \
    C(escagents, "escagents", plain) \
    C(esctime, "esctime", plain) \
    C(gap_time, "gap_time", plain) \
    C(distribution, "distribution", plain) \
    C(recover_time, "recover_time", plain) \
    C(melody, "melody", plain) \
    C(ecf, "ecf", plain) \
    C(ecc, "ecc", plain) \
    C(im, "im", plain) \
    C(timeout, "timeout", plain) \
    C(redirect, "redirect", plain) \
    C(key0, "key0", plain) \
    C(key1, "key1", plain) \
    C(key2, "key2", plain) \
    C(key3, "key3", plain) \
    C(key4, "key4", plain) \
    C(key5, "key5", plain) \
    C(key6, "key6", plain) \
    C(key7, "key7", plain) \
    C(key8, "key8", plain) \
    C(key9, "key9", plain) \
    C(flag, "flag", plain) \
    C(night, "night", plain) \
    C(admin, "admin", plain) \
    C(speed_limit, "speed_limit", plain) \
    C(last_state, "last_state", plain) \
    C(from_header, "from_header", plain) \
    C(display, "display", plain) \
    C(algorithm, "algorithm", plain) \
    C(ipos, "ipos", plain) \
    C(delay, "delay", plain) \
    C(usage, "usage", plain) \
    C(jump, "jump", plain) \
    C(contyp, "contyp", plain) \
    C(wait_time, "wait_time", plain) \
    C(wait_dest, "wait_dest", plain) \
    C(acd_anonymous_dest, "acd_anonymous_dest", plain) \
    C(moh, "moh", plain) \
    C(manager, "manager", plain) \
    C(ringback, "ringback", plain) \
    C(add_cmc, "add_cmc", plain) \
    C(add_adr, "add_adr", plain) \
    C(minstaff, "minstaff", plain) \
    C(rec, "rec", plain) \
    C(policy, "policy", plain) \
    C(readpos, "readpos", plain) \
    C(readrec, "readrec", plain) \
    C(logout, "logout", plain) \
    C(prio, "prio", plain) \
    C(maxcall, "maxcall", plain) \
    C(multicall, "multicall", plain) \
    C(soap_welcome, "soap_welcome", plain) \
    C(primary_logged_out, "primary_logged_out", plain) \
    C(all_logged_out, "all_logged_out", plain) \
    C(all_unregistered, "all_unregistered", plain) \
    C(muting, "muting", plain) \
    C(ncf, "ncf", plain) \
    C(max_call_action, "max_call_action", plain)

#define VANTREL_CONFERENCES_COLUMNS(C) \
    C(name, "name", plain) \
    C(type, "type", plain) \
    C(pin, "pin", indexed_secret) \
    C(upin, "upin", indexed_secret) \
    C(length, "length", plain) \
    C(intro, "intro", plain) \
    C(language, "language", plain) \
    C(moh, "moh", plain) \
    C(numbers, "numbers", plain) \
    C(limit, "limit", plain) \
    C(conflangs, "conflangs", plain) \
    C(mod_enter, "mod_enter", plain) \
    C(mod_exit, "mod_exit", plain) \
    C(secrets_out, "secrets_out", plain)

#define VANTREL_ORBITS_COLUMNS(C) \
    C(name, "name", plain) \
    C(moh, "moh", plain) \
    C(reminder, "reminder", plain) \
    C(destination, "destination", plain) \
    C(msg, "msg", plain)

#define VANTREL_SCHEDULES_COLUMNS(C) \
    C(id, "id", indexed) \
    C(name, "name", plain) \
    C(upin, "upin", indexed_secret) \
    C(mpin, "mpin", indexed_secret) \
    C(start, "start", plain) \
    C(end, "end", plain) \
    C(moderator, "moderator", indexed) \
    C(emails, "emails", plain) \
    C(numbers, "numbers", plain) \
    C(record, "record", plain) \
    C(mod_enter, "mod_enter", plain) \
    C(mod_exit, "mod_exit", plain) \
    C(initiate_call, "initiate_call", plain) \
    C(status, "status", plain) \
    C(uid, "uid", plain) \
    C(secrets_out, "secrets_out", plain)

#define VANTREL_WIPERS_COLUMNS(C) \
    C(context, "context", indexed) \
    C(name, "name", indexed) \
    C(info, "info", plain) \
    C(domain, "domain", plain)

#define VANTREL_REGISTRATIONS_COLUMNS(C) \
    C(domain, "domain", lazy) \
    C(from, "from", lazy) \
    C(to, "to", lazy) \
    C(fuser, "fuser", indexed_lazy) \
    C(tuser, "tuser", indexed_lazy) \
    C(start, "start", lazy) \
    C(accounted, "accounted", lazy) \
    C(date, "date", lazy) \
    C(ad, "ad", lazy) \
    C(contact, "contact", lazy) \
    C(instance, "instance", indexed_lazy) \
    C(callid, "callid", indexed_lazy) \
    C(event, "event", indexed_lazy) \
    C(parameter, "parameter", indexed_lazy) \
    C(www, "www", lazy) \
    C(user_agent, "user_agent", lazy) \
    C(adr, "adr", lazy) \
    C(state, "state", lazy) \
    C(dv, "dv", lazy) \
    C(buttons, "buttons", lazy) \
    C(list_name, "list_name", lazy)

#define VANTREL_REGIDX_COLUMNS(C) \
    C(user, "user", indexed) \
    C(reg, "reg", indexed) \
    C(event, "event", plain)

#define VANTREL_DIAL_PLAN_COLUMNS(C) \
    C(name, "name", plain, domain_admin, no_link) \
    C(domain, "domain", indexed, server, no_link) \
    C(global, "global", plain, system_admin, no_link)

#define VANTREL_DIAL_PLAN_ENTRY_COLUMNS(C) \
    C(id, "id", indexed, server, no_link) \
    C(preference, "preference", plain, domain_admin, no_link) \
    C(trunk, "trunk", plain, domain_admin, trunk) \
    C(pattern, "pattern", plain, domain_admin, no_link) \
    C(replacement, "replacement", plain, domain_admin, no_link) \
    C(cmc, "cmc", plain, domain_admin, no_link) \
    C(sf, "sf", plain, domain_admin, account) \
    C(dis, "dis", plain, domain_admin, no_link)

#define VANTREL_COBJS_COLUMNS(C) \
    C(id, "id", indexed) \
    C(leg, "leg", plain) \
    C(from, "from", plain) \
    C(to, "to", plain) \
    C(t0, "t0", plain) \
    C(t1, "t1", plain) \
    C(ss, "ss", plain) \
    C(st, "st", plain) \
    C(dw, "dw", plain) \
    C(dr, "dr", plain) \
    C(dt, "dt", plain) \
    C(hs, "hs", plain) \
    C(dh, "dh", plain) \
    C(tr, "tr", plain) \
    C(state, "state", plain) \
    C(type, "type", indexed) \
    C(is, "is", indexed) \
    C(if_, "if", plain) \
    C(i1, "i1", plain) \
    C(i2, "i2", plain) \
    C(i3, "i3", plain) \
    C(i4, "i4", plain) \
    C(i5, "i5", plain) \
    C(i6, "i6", plain) \
    C(i7, "i7", plain) \
    C(i8, "i8", plain) \
    C(iu, "iu", indexed) \
    C(il, "il", indexed) \
    C(ia, "ia", indexed) \
    C(domain, "domain", indexed) \
    C(clip, "clip", plain) \
    C(disa, "disa", plain) \
    C(lang, "lang", plain) \
    C(diversion, "diversion", plain) \
    C(loop, "loop", plain) \
    C(cmc, "cmc", plain) \
    C(priority, "priority", plain) \
    C(tp, "tp", plain) \
    C(cdrid, "cdrid", plain) \
    C(dialplan, "dialplan", plain) \
    C(tf, "tf", plain) \
    C(mf, "mf", plain) \
    C(rl, "rl", plain)

#define VANTREL_LEGS_COLUMNS(C) \
    C(ref, "ref", indexed) \
    C(id, "id", indexed) \
    C(cid, "cid", indexed) \
    C(ext, "ext", indexed) \
    C(trunk, "trunk", indexed) \
    C(reg, "reg", plain) \
    C(inbound, "inbound", plain) \
    C(from, "from", plain) \
    C(to, "to", plain) \
    C(state, "state", plain) \
    C(start, "start", plain) \
    C(connect, "connect", plain) \
    C(stamp, "stamp", plain) \
    C(last, "last", plain) \
    C(party, "party", plain) \
    C(cu, "cu", plain) \
    C(cr, "cr", plain) \
    C(cp, "cp", plain) \
    C(cd, "cd", plain) \
    C(cc, "cc", plain) \
    C(cl, "cl", plain) \
    C(cn, "cn", plain) \
    C(rate, "rate", plain) \
    C(sec, "sec", plain) \
    C(codec, "codec", plain) \
    C(tap, "tap", plain) \
    C(listener, "listener", plain) \
    C(source, "source", plain) \
    C(rec, "rec", plain) \
    C(recu, "recu", plain) \
    C(rm, "rm", plain) \
    C(pic, "pic", plain) \
    C(prio, "prio", plain) \
    C(stat, "stat", plain) \
    C(number, "number", plain) \
    C(reason, "reason", plain) \
    C(redirect, "redirect", plain) \
    C(cell_leg, "cell_leg", plain) \
    C(fwd, "fwd", indexed) \
    C(fwc, "fwc", indexed) \
    C(fwo, "fwo", indexed)

#define VANTREL_SYNCED_CONTACTS_COLUMNS(C) \
    C(domain, "domain", indexed) \
    C(user, "user", indexed) \
    C(display_number, "display_number", plain) \
    C(number, "number", indexed) \
    C(number2, "number2", indexed) \
    C(mobile, "mobile", indexed) \
    C(first, "first", plain) \
    C(name, "name", plain) \
    C(type, "type", plain) \
    C(agent, "agent", plain)

#define VANTREL_ADRBOOK_COLUMNS(C) \
    C(domain, "domain", indexed) \
    C(user, "user", indexed) \
    C(number, "number", indexed) \
    C(mobile, "mobile", indexed) \
    C(first, "first", plain) \
    C(name, "name", plain) \
    C(speed, "speed", indexed) \
    C(display_number, "display_number", plain) \
    C(display_mopbile, "display_mopbile", plain) \
    C(type, "type", plain) \
    C(cmc, "cmc", indexed) \
    C(comment, "comment", plain) \
    C(expires, "expires", indexed) \
    C(agent, "agent", plain)

// MESSAGE requests accepted for an extension with no registration, kept
// until its next registration: the two accounts, the request's content, and
// the wall-clock time of receipt that the delivery's Date header tells.
#define VANTREL_HELD_MESSAGES_COLUMNS(C) \
    C(sender, "sender", indexed) \
    C(receiver, "receiver", indexed) \
    C(domain, "domain", indexed) \
    C(type, "type", plain) \
    C(subject, "subject", plain) \
    C(body, "body", plain) \
    C(received, "received", plain)

#define VANTREL_MESSAGES_COLUMNS(C) \
    C(user, "user", indexed) \
    C(from, "from", plain) \
    C(to, "to", plain) \
    C(start, "start", indexed) \
    C(duration, "duration", plain) \
    C(new_, "new", plain) \
    C(urgent, "urgent", plain) \
    C(type, "type", plain) \
    C(filename, "filename", indexed) \
    C(comment, "comment", indexed) \
    C(callid, "callid", indexed) \
    C(avail, "avail", plain) \
    C(when, "when", plain) \
    C(tries, "tries", plain) \
    C(copies, "copies", plain)

#define VANTREL_TRUNKS_COLUMNS(C) \
    C(name, "name", plain, domain_admin, no_link) \
    C(type, "type", plain, domain_admin, no_link) \
    C(domain, "domain", indexed, server, no_link) \
    C(uuid, "uuid", plain, server, no_link) \
    C(dir, "dir", plain, domain_admin, no_link) \
    C(dis, "dis", plain, domain_admin, no_link) \
    C(global, "global", plain, system_admin, no_link) \
    C(reg_display, "reg_display", plain, domain_admin, no_link) \
    C(reg_account, "reg_account", plain, domain_admin, no_link) \
    C(reg_registrar, "reg_registrar", plain, domain_admin, no_link) \
    C(wrtc_dest_name, "wrtc_dest_name", plain, domain_admin, no_link) \
    C(wrtc_dest_number, "wrtc_dest_number", plain, domain_admin, no_link) \
    C(reg_keep, "reg_keep", plain, domain_admin, no_link) \
    C(reg_user, "reg_user", plain, domain_admin, no_link) \
    C(reg_pass, "reg_pass", enciphered, domain_admin, no_link) \
    C(require, "require", plain, domain_admin, no_link) \
    C(icid, "icid", plain, domain_admin, no_link) \
    C(bcp, "bcp", plain, domain_admin, no_link) \
    C(outbound_proxy, "outbound_proxy", plain, domain_admin, no_link) \
    C(remote_party, "remote_party", plain, domain_admin, no_link) \
    C(dial_extension, "dial_extension", plain, domain_admin, no_link) \
    C(status, "status", plain, server, no_link) \
    C(minor_, "minor", plain, server, no_link) \
    C(trusted, "trusted", plain, domain_admin, no_link) \
    C(redirect, "redirect", plain, domain_admin, no_link) \
    C(rfcrtp, "rfcrtp", plain, domain_admin, no_link) \
    C(behind_nat, "behind_nat", plain, domain_admin, no_link) \
    C(rtcpxr, "rtcpxr", plain, domain_admin, no_link) \
    C(use_uuid, "use_uuid", plain, domain_admin, no_link) \
    C(ring180, "ring180", plain, domain_admin, no_link) \
    C(failover, "failover", plain, domain_admin, no_link) \
    C(glob, "glob", plain, domain_admin, no_link) \
    C(request_timeout, "request_timeout", plain, domain_admin, no_link) \
    C(codecs, "codecs", plain, domain_admin, no_link) \
    C(codec_lock, "codec_lock", plain, domain_admin, no_link) \
    C(pcap, "pcap", plain, domain_admin, no_link) \
    C(expires, "expires", plain, domain_admin, no_link) \
    C(fraction, "fraction", plain, domain_admin, no_link) \
    C(minimum, "minimum", plain, domain_admin, no_link) \
    C(send_email, "send_email", plain, domain_admin, no_link) \
    C(from_user, "from_user", plain, domain_admin, no_link) \
    C(from_source, "from_source", plain, domain_admin, no_link) \
    C(tel, "tel", plain, domain_admin, no_link) \
    C(analog, "analog", plain, domain_admin, no_link) \
    C(rtp_begin, "rtp_begin", plain, domain_admin, no_link) \
    C(rtp_end, "rtp_end", plain, domain_admin, no_link) \
    C(sip_port, "sip_port", plain, domain_admin, no_link) \
    C(prack, "prack", plain, domain_admin, no_link) \
    C(use_epid, "use_epid", plain, domain_admin, no_link) \
    C(dtmf, "dtmf", plain, domain_admin, no_link) \
    C(cur, "cur", plain, domain_admin, no_link) \
    C(aadr, "aadr", plain, domain_admin, no_link) \
    C(interoffice, "interoffice", plain, domain_admin, no_link) \
    C(dialplan, "dialplan", plain, domain_admin, no_link) \
    C(dtmf_mode, "dtmf_mode", plain, domain_admin, no_link) \
    C(hru, "hru", plain, domain_admin, no_link) \
    C(hf, "hf", plain, domain_admin, no_link) \
    C(ht, "ht", plain, domain_admin, no_link) \
    C(hpai, "hpai", plain, domain_admin, no_link) \
    C(hppi, "hppi", plain, domain_admin, no_link) \
    C(hrpi, "hrpi", plain, domain_admin, no_link) \
    C(hpr, "hpr", plain, domain_admin, no_link) \
    C(hcv, "hcv", plain, domain_admin, no_link) \
    C(ignore_18x_sdp, "ignore_18x_sdp", plain, domain_admin, no_link) \
    C(cid_update, "cid_update", plain, domain_admin, no_link) \
    C(user_defined_hdr, "user_defined_hdr", plain, domain_admin, no_link) \
    C(hd, "hd", plain, domain_admin, no_link) \
    C(cobusy, "cobusy", plain, domain_admin, no_link) \
    C(codest, "codest", plain, domain_admin, no_link) \
    C(prefix, "prefix", plain, domain_admin, no_link) \
    C(reg_realm, "reg_realm", plain, domain_admin, no_link)

#define VANTREL_COLINES_COLUMNS(C) \
    C(trunk, "trunk", indexed) \
    C(type, "type", plain) \
    C(leg, "leg", indexed) \
    C(user, "user", indexed) \
    C(ts, "ts", plain) \
    C(on, "on", plain) \
    C(ov, "ov", plain) \
    C(oh, "oh", plain) \
    C(in, "in", plain) \
    C(iv, "iv", plain) \
    C(ih, "ih", plain)

#define VANTREL_LAMPS_COLUMNS(C) \
    C(user, "user", indexed) \
    C(state, "state", plain) \
    C(from, "from", plain) \
    C(to, "to", plain) \
    C(number, "number", plain)

#define VANTREL_MOHS_COLUMNS(C) \
    C(name, "name", plain) \
    C(type, "type", plain) \
    C(file, "file", plain) \
    C(domain, "domain", plain)

#define VANTREL_AUDIOFILES_COLUMNS(C) \
    C(name, "name", plain) \
    C(atype, "atype", plain) \
    C(desc, "desc", plain) \
    C(domain, "domain", plain)

#define VANTREL_BUTTON_LISTS_COLUMNS(C) \
    C(name, "name", plain) \
    C(domain, "domain", indexed) \
    C(user, "user", indexed)

#define VANTREL_BUTTONS_COLUMNS(C) \
    C(profile, "profile", indexed) \
    C(number, "number", indexed) \
    C(type, "type", plain) \
    C(parameter, "parameter", plain) \
    C(user, "user", indexed) \
    C(line, "line", indexed) \
    C(label, "label", indexed) \
    C(prefix, "prefix", indexed)

#define VANTREL_PNP_PARMS_COLUMNS(C) \
    C(name, "name", indexed) \
    C(value, "value", plain) \
    C(active, "active", plain) \
    C(display, "display", plain) \
    C(vendor, "vendor", plain)

#define VANTREL_ACCESSLIST_COLUMNS(C) \
    C(adr, "adr", plain) \
    C(mask, "mask", plain) \
    C(type, "type", plain) \
    C(reason, "reason", plain) \
    C(expires, "expires", indexed) \
    C(comment, "comment", plain)

#define VANTREL_WEBPAGES_COLUMNS(C) \
    C(name, "name", indexed) \
    C(domain, "domain", plain) \
    C(user, "user", plain) \
    C(content, "content", plain) \
    C(timestamp, "timestamp", plain)

#define VANTREL_CERTIFICATES_COLUMNS(C) \
    C(private_, "private", enciphered) \
    C(public_, "public", plain) \
    C(subject, "subject", indexed) \
    C(type, "type", plain)

#define VANTREL_LOCATIONS_COLUMNS(C) \
    C(name, "name", plain) \
    C(domain, "domain", plain) \
    C(ttype, "ttype", plain) \
    C(tvalue, "tvalue", indexed) \
    C(e911_num, "e911_num", plain) \
    C(e911_ani, "e911_ani", plain) \
    C(street, "street", plain) \
    C(city, "city", plain) \
    C(state, "state", plain) \
    C(zip, "zip", plain) \
    C(country, "country", plain) \
    C(user, "user", plain)

#define VANTREL_IMAGES_COLUMNS(C) \
    C(domain, "domain", indexed) \
    C(user, "user", indexed) \
    C(category, "category", plain) \
    C(content, "content", plain) \
    C(mime, "mime", plain) \
    C(resolution, "resolution", plain) \
    C(modified, "modified", plain)

#define VANTREL_BILLCFG_COLUMNS(C) \
    C(domain, "domain", indexed) \
    C(email, "email", plain) \
    C(cur, "cur", plain) \
    C(pfixed, "pfixed", plain) \
    C(pext, "pext", plain) \
    C(pextm, "pextm", plain) \
    C(pextr, "pextr", plain) \
    C(pextc, "pextc", plain) \
    C(pacd, "pacd", plain) \
    C(pconf, "pconf", plain) \
    C(pparm1, "pparm1", plain) \
    C(pparm2, "pparm2", plain) \
    C(pparm3, "pparm3", plain) \
    C(ifixed, "ifixed", plain) \
    C(iext, "iext", plain) \
    C(iextm, "iextm", plain) \
    C(iextr, "iextr", plain) \
    C(iextc, "iextc", plain) \
    C(iacd, "iacd", plain) \
    C(iconf, "iconf", plain) \
    C(iparm1, "iparm1", plain) \
    C(iparm2, "iparm2", plain) \
    C(iparm3, "iparm3", plain) \
    C(iminutes, "iminutes", plain) \
    C(dfixed, "dfixed", plain) \
    C(dext, "dext", plain) \
    C(dextm, "dextm", plain) \
    C(dextr, "dextr", plain) \
    C(dextc, "dextc", plain) \
    C(dacd, "dacd", plain) \
    C(dconf, "dconf", plain) \
    C(dparm1, "dparm1", plain) \
    C(dparm2, "dparm2", plain) \
    C(dparm3, "dparm3", plain) \
    C(autocharge, "autocharge", plain)

#define VANTREL_BILLDATA_COLUMNS(C) \
    C(domain, "domain", plain) \
    C(month, "month", plain) \
    C(year, "year", plain) \
    C(day, "day", plain) \
    C(read, "read", plain) \
    C(ext, "ext", plain) \
    C(extm, "extm", plain) \
    C(extr, "extr", plain) \
    C(extc, "extc", plain) \
    C(acd, "acd", plain) \
    C(conf, "conf", plain)

#define VANTREL_BILLCATCFG_COLUMNS(C) \
    C(domain, "domain", plain) \
    C(pattern, "pattern", plain) \
    C(item, "item", plain) \
    C(descr, "descr", plain)

#define VANTREL_BILLCATDATA_COLUMNS(C) \
    C(d, "d", plain) \
    C(i, "i", plain) \
    C(s, "s", plain)

#define VANTREL_BILLCDR_COLUMNS(C) \
    C(d, "d", indexed) \
    C(s, "s", plain) \
    C(y, "y", plain) \
    C(m, "m", plain) \
    C(r, "r", plain) \
    C(c, "c", plain) \
    C(t, "t", plain) \
    C(l, "l", plain)

#define VANTREL_BILLJOB_COLUMNS(C) \
    C(domain, "domain", plain) \
    C(year, "year", plain) \
    C(month, "month", plain) \
    C(status, "status", plain) \
    C(counter, "counter", plain) \
    C(clientid, "clientid", plain) \
    C(invoice, "invoice", plain) \
    C(csv, "csv", plain) \
    C(test, "test", plain)

#define VANTREL_CDRT_COLUMNS(C) \
    C(cid, "cid", indexed) \
    C(f, "f", plain) \
    C(t, "t", plain) \
    C(o, "o", plain) \
    C(r, "r", plain) \
    C(l, "l", indexed) \
    C(i, "i", indexed) \
    C(u, "u", plain) \
    C(d, "d", indexed) \
    C(s, "s", plain) \
    C(c, "c", plain) \
    C(e, "e", plain) \
    C(p, "p", plain) \
    C(vq, "vq", plain) \
    C(cmc, "cmc", plain) \
    C(rec, "rec", plain) \
    C(ruser, "ruser", plain) \
    C(y, "y", plain) \
    C(x, "x", plain) \
    C(tc, "tc", plain) \
    C(mos, "mos", plain) \
    C(rl, "rl", indexed)

#define VANTREL_CDR_COLUMNS(C) \
    C(i, "i", indexed) \
    C(d, "d", indexed) \
    C(f, "f", plain) \
    C(t, "t", plain) \
    C(t0, "t0", plain) \
    C(t1, "t1", plain) \
    C(t2, "t2", plain) \
    C(tf, "tf", plain) \
    C(rl, "rl", indexed)

#define VANTREL_CDRE_COLUMNS(C) \
    C(cid, "cid", indexed) \
    C(i, "i", indexed) \
    C(f, "f", plain) \
    C(t, "t", plain) \
    C(o, "o", plain) \
    C(u, "u", indexed) \
    C(r, "r", plain) \
    C(d, "d", plain) \
    C(idle, "idle", plain) \
    C(s, "s", plain) \
    C(c, "c", plain) \
    C(e, "e", plain) \
    C(p, "p", plain) \
    C(vq, "vq", plain) \
    C(ct, "ct", plain) \
    C(cmc, "cmc", plain) \
    C(rec, "rec", plain) \
    C(y, "y", plain) \
    C(xc, "xc", plain) \
    C(rl, "rl", indexed)

#define VANTREL_CDRI_COLUMNS(C) \
    C(cid, "cid", indexed) \
    C(y, "y", plain) \
    C(u, "u", indexed) \
    C(e, "e", indexed) \
    C(f, "f", plain) \
    C(t, "t", plain) \
    C(d, "d", indexed) \
    C(l, "l", plain) \
    C(s, "s", plain) \
    C(di, "di", plain) \
    C(dr, "dr", plain) \
    C(dt, "dt", plain) \
    C(dh, "dh", plain) \
    C(dl, "dl", plain) \
    C(r, "r", plain) \
    C(ic, "ic", plain) \
    C(rl, "rl", indexed)

#define VANTREL_RECS_COLUMNS(C) \
    C(c, "c", indexed) \
    C(t, "t", indexed) \
    C(f, "f", indexed) \
    C(a, "a", indexed) \
    C(e, "e", indexed) \
    C(d, "d", indexed) \
    C(s, "s", plain) \
    C(rl, "rl", indexed)

#define VANTREL_RATES_COLUMNS(C) \
    C(trunk, "trunk", indexed) \
    C(name, "name", plain) \
    C(prefix, "prefix", indexed) \
    C(price, "price", plain) \
    C(period, "period", plain) \
    C(upfront, "upfront", plain) \
    C(dir, "dir", plain)

#define VANTREL_OUTBOUNDS_COLUMNS(C) \
    C(number, "number", plain) \
    C(status, "status", plain) \
    C(time, "time", plain) \
    C(user, "user", indexed)

#define VANTREL_CSTA_MONITORS_COLUMNS(C) \
    C(i, "i", indexed) \
    C(d, "d", indexed)

// T(global, "name" or nullptr, persistent | memory_only, text_rows | binary_rows,
//   at_start | background | never, configuration | large | csta, columns)
#define VANTREL_TABLES(T) \
    T(domains, "domains", persistent, text_rows, at_start, configuration, VANTREL_DOMAINS_COLUMNS) \
    T(domain_alias, "domain_alias", persistent, text_rows, at_start, configuration, VANTREL_DOMAIN_ALIAS_COLUMNS) \
    T(users, "users", persistent, text_rows, at_start, configuration, VANTREL_USERS_COLUMNS) \
    T(user_alias, "user_alias", persistent, text_rows, at_start, configuration, VANTREL_USER_ALIAS_COLUMNS) \
    T(admins, "admins", persistent, text_rows, at_start, configuration, VANTREL_ADMINS_COLUMNS) \
    T(extensions, "extensions", persistent, text_rows, at_start, configuration, VANTREL_EXTENSIONS_COLUMNS) \
    T(extlog, "extlog", persistent, text_rows, at_start, configuration, VANTREL_EXTLOG_COLUMNS) \
    T(agent_logins, "login", persistent, text_rows, at_start, configuration, VANTREL_AGENT_LOGINS_COLUMNS) \
    T(macs, "macs", persistent, text_rows, at_start, configuration, VANTREL_MACS_COLUMNS) \
    T(cseqs, "cseqs", persistent, text_rows, at_start, configuration, VANTREL_CSEQS_COLUMNS) \
    T(cells, "cells", memory_only, text_rows, at_start, configuration, VANTREL_CELLS_COLUMNS) \
    T(attendants, "attendants", persistent, text_rows, at_start, configuration, VANTREL_ATTENDANTS_COLUMNS) \
    T(autocallback, "autocallback", persistent, text_rows, at_start, configuration, VANTREL_AUTOCALLBACK_COLUMNS) \
    T(callingcards, "callingcards", persistent, text_rows, at_start, configuration, VANTREL_CALLINGCARDS_COLUMNS) \
    T(hunts, "hunts", persistent, text_rows, at_start, configuration, VANTREL_HUNTS_COLUMNS) \
    T(hoots, "hoots", persistent, text_rows, at_start, configuration, VANTREL_HOOTS_COLUMNS) \
    T(srvflags, "srvflags", persistent, text_rows, at_start, configuration, VANTREL_SRVFLAGS_COLUMNS) \
    T(ivrnodes, "ivrnodes", persistent, text_rows, at_start, configuration, VANTREL_IVRNODES_COLUMNS) \
    T(acds, "acds", persistent, text_rows, at_start, configuration, VANTREL_ACDS_COLUMNS) \
    T(conferences, "conferences", persistent, text_rows, at_start, configuration, VANTREL_CONFERENCES_COLUMNS) \
    T(orbits, "orbits", persistent, text_rows, at_start, configuration, VANTREL_ORBITS_COLUMNS) \
    T(schedules, "schedules", persistent, text_rows, at_start, configuration, VANTREL_SCHEDULES_COLUMNS) \
    T(wipers, "wipers", persistent, text_rows, at_start, configuration, VANTREL_WIPERS_COLUMNS) \
    T(registrations, "registrations", persistent, text_rows, at_start, configuration, VANTREL_REGISTRATIONS_COLUMNS) \
    T(regidx, "regidx", memory_only, text_rows, at_start, configuration, VANTREL_REGIDX_COLUMNS) \
    T(dial_plan, "dial_plan", persistent, text_rows, at_start, configuration, VANTREL_DIAL_PLAN_COLUMNS) \
    T(dial_plan_entry, "dial_plan_entry", persistent, text_rows, at_start, configuration, VANTREL_DIAL_PLAN_ENTRY_COLUMNS) \
    T(cobjs, "cobjs", memory_only, text_rows, at_start, configuration, VANTREL_COBJS_COLUMNS) \
    T(legs, "legs", memory_only, text_rows, at_start, configuration, VANTREL_LEGS_COLUMNS) \
    T(synced_contacts, nullptr, memory_only, binary_rows, never, configuration, VANTREL_SYNCED_CONTACTS_COLUMNS) \
    T(adrbook, "adrbook", persistent, binary_rows, background, configuration, VANTREL_ADRBOOK_COLUMNS) \
    T(messages, "messages", persistent, text_rows, at_start, configuration, VANTREL_MESSAGES_COLUMNS) \
    T(held_messages, "held_messages", persistent, text_rows, at_start, configuration, VANTREL_HELD_MESSAGES_COLUMNS) \
    T(trunks, "trunks", persistent, text_rows, at_start, configuration, VANTREL_TRUNKS_COLUMNS) \
    T(colines, "colines", persistent, text_rows, at_start, configuration, VANTREL_COLINES_COLUMNS) \
    T(lamps, "lamps", memory_only, text_rows, at_start, configuration, VANTREL_LAMPS_COLUMNS) \
    T(mohs, "mohs", persistent, text_rows, at_start, configuration, VANTREL_MOHS_COLUMNS) \
    T(audiofiles, "audiofiles", persistent, text_rows, at_start, configuration, VANTREL_AUDIOFILES_COLUMNS) \
    T(button_lists, "button_lists", persistent, text_rows, at_start, configuration, VANTREL_BUTTON_LISTS_COLUMNS) \
    T(buttons, "buttons", persistent, text_rows, at_start, configuration, VANTREL_BUTTONS_COLUMNS) \
    T(pnp_parms, "pnp_parms", persistent, text_rows, at_start, configuration, VANTREL_PNP_PARMS_COLUMNS) \
    T(accesslist, "accesslist", persistent, text_rows, at_start, configuration, VANTREL_ACCESSLIST_COLUMNS) \
    T(webpages, "webpages", persistent, binary_rows, at_start, configuration, VANTREL_WEBPAGES_COLUMNS) \
    T(certificates, "certificates", persistent, text_rows, at_start, configuration, VANTREL_CERTIFICATES_COLUMNS) \
    T(locations, "locations", persistent, text_rows, at_start, configuration, VANTREL_LOCATIONS_COLUMNS) \
    T(images, "images", persistent, binary_rows, at_start, configuration, VANTREL_IMAGES_COLUMNS) \
    T(billcfg, "billcfg", persistent, text_rows, at_start, configuration, VANTREL_BILLCFG_COLUMNS) \
    T(billdata, "billdata", persistent, text_rows, at_start, configuration, VANTREL_BILLDATA_COLUMNS) \
    T(billcatcfg, "billcatcfg", persistent, text_rows, at_start, configuration, VANTREL_BILLCATCFG_COLUMNS) \
    T(billcatdata, "billcatdata", persistent, text_rows, at_start, configuration, VANTREL_BILLCATDATA_COLUMNS) \
    T(billcdr, "billcdr", persistent, text_rows, at_start, configuration, VANTREL_BILLCDR_COLUMNS) \
    T(billjob, "billjob", persistent, text_rows, at_start, configuration, VANTREL_BILLJOB_COLUMNS) \
    T(cdrt, "cdrt", persistent, binary_rows, background, large, VANTREL_CDRT_COLUMNS) \
    T(cdr, "cdr", persistent, binary_rows, background, large, VANTREL_CDR_COLUMNS) \
    T(cdre, "cdre", persistent, binary_rows, background, large, VANTREL_CDRE_COLUMNS) \
    T(cdri, "cdri", persistent, binary_rows, background, large, VANTREL_CDRI_COLUMNS) \
    T(recs, "recs", persistent, binary_rows, background, large, VANTREL_RECS_COLUMNS) \
    T(rates, "rates", persistent, text_rows, background, large, VANTREL_RATES_COLUMNS) \
    T(outbounds, "outbounds", persistent, text_rows, background, large, VANTREL_OUTBOUNDS_COLUMNS) \
    T(csta_monitors, nullptr, memory_only, text_rows, never, csta, VANTREL_CSTA_MONITORS_COLUMNS)
