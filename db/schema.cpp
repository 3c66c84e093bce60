// The global tables and their declarations: for each table its row form,
// its columns in order with their index and encryption marks, and when its
// rows are read. init_tables runs at every configuration load.
#include "db/schema.h"

#include "db/table.h"
#include "db/table_internal.h"
#include "runtime/settings/settings.h"

// Persistent tables write a file per row; the others live in memory only.
// "cobjs" and "legs" start memory-only and follow their settings.
table domains(true);
table domain_alias(true);
table users(true);
table user_alias(true);
table admins(true);
table extensions(true);
table extlog(true);
table agent_logins(true);
table macs(true);
table cseqs(true);
table cells(false);
table attendants(true);
table autocallback(true);
table callingcards(true);
table hunts(true);
table hoots(true);
table srvflags(true);
table ivrnodes(true);
table acds(true);
table conferences(true);
table orbits(true);
table schedules(true);
table wipers(true);
table registrations(true);
table regidx(false);
table dial_plan(true);
table dial_plan_entry(true);
table cobjs(false);
table legs(false);
table synced_contacts(false);
table adrbook(true);
table messages(true);
table trunks(true);
table colines(true);
table lamps(false);
table mohs(true);
table audiofiles(true);
table button_lists(true);
table buttons(true);
table pnp_parms(true);
table accesslist(true);
table webpages(true);
table certificates(true);
table locations(true);
table images(true);
table billcfg(true);
table billdata(true);
table billcatcfg(true);
table billcatdata(true);
table billcdr(true);
table billjob(true);
table cdrt(true);
table cdr(true);
table cdre(true);
table cdri(true);
table recs(true);
table rates(true);
table outbounds(true);
table csta_monitors(false);

namespace {

enum class reading { at_start, background, never };

// One table's declaration. Columns are blank-separated in declaration order
// (a column's number is its place); "/i" marks a value index, "/e" a column
// kept enciphered in the row files, "/l" a column written lazily (the
// calls move it several times each: see table::add_lazy_column); "/il" is
// both indexed and lazy.
struct table_schema {
    table& target;
    const char* name;  // null for a table without a name
    bool binary;
    reading when;
    const char* columns;
};

const table_schema start_tables[] = {
    {domains, "domains", false, reading::at_start,
     "name/i display cfn_timeout mb_timeout mb_size mb_pinsize mb_enter_pin mb_min_dur mb_offer_cell "
     "trust_callerid disa_cid mb_prefix max_mb_duration "
     "code_park code_retrieve code_pickup code_connect code_return code_redial code_cfr code_cfaa code_cfae "
     "code_cfad code_cfbe code_cfbd code_cfne code_cfnd code_bcide code_bcidd code_banoe code_banod code_dnde "
     "code_dndd code_roomcleaned code_agent_login code_agent_logout code_play_recs code_clrvm code_intercom "
     "code_govm code_rec code_transfer code_conf code_trace code_vme code_vmd code_barge code_listen code_teach "
     "code_white code_black code_page code_seize code_unseize code_readvm code_callcell code_wakeup code_credit "
     "code_cleanup code_c1 code_c2 code_cm "
     "email_from email_user email_pass/e email_smtp email_starttls email_cdr default_dialplan "
     "max_extensions max_attendants max_callingcards max_hunts max_hoots max_srvflags max_ivrnodes max_acds "
     "max_conferences max_colines "
     "max_calls max_trunk_calls max_trunk_notify max_call_duration voice2text visible prov_proxy mailbox_escape "
     "record_annoucement lang_audio lang_patterns lang_tones moh tz dp country_code area_code lang_web voicemail "
     "from_style to_style canon park_reminder e911 e911_emails e911_ani "
     "rec_hunt rec_acd rec_extension rec_internal rec_external rec_911 rec_custid rec_siteid "
     "reset_dnd reset_hot reset_block_cid camp_enabled last_cmc mailbox_call record_start record_end "
     "park_call end_call prov_user prov_pass/e prov_pin/e charge_beep cdr_adr cdr_user cdr_pass/e ani max_regs "
     "parm1 parm2 parm3 credit seven_digits trback email_dom_black_call rb rbb cmcmode play_envelope "
     "midnight_logout welcome_email delete_alias rec_message urc display_format mb_fail_count lync_address "
     "code_ob cdr_as_att default_location extn_pai max_idle log_level sms_adr acturl_username notification_url "
     "acturl_password/e acturl_call acturl_wakeupcall acturl_clearwakeup acturl_missedwakeup acturl_dnd "
     "acturl_cleardnd acturl_roomcleaned acturl_emergency uhll_adr uhll_dmm billing_start billing_email "
     "billing_number billing_discount billing_firstname billing_lastname billing_organization"},
    {domain_alias, "domain_alias", false, reading::at_start, "domain/i name/i"},
    {users, "users", false, reading::at_start,
     "alias domain/i type/i id/i disabled dialog_state dialog_version dialog_subscribe dial_plan "
     "param1 param2 param3 epid/i ani acdani email_cdr credit rf rb cdr_time max_cdrs max_call_duration "
     "location visible prev_dial_plan view_settings"},
    {user_alias, "user_alias", false, reading::at_start, "user/i domain/i name/i display text wav comment"},
    {admins, "admins", false, reading::at_start, "name/i domain/i password/e email phone"},
    {extensions, "extensions", false, reading::at_start,
     "password/e web_pass/e sip_hist web_hist web_recover/e admin dial_plan first_name display_name auth_adr "
     "mb_enable mb_timeout mb_pin/e mb_size mb_offer_cell fax mb_play_env email_address email_vmail "
     "vmail_option email_missed email_mb_full email_all email_status email_black_call block_cid anonymous "
     "cfr/i cfa cfa_times cfb cfb_times bob cfn cfn_timeout cfn_times cfd hunt dnd vm_indicator ua_type mwi "
     "name_use personal personal_greetings call_return/l call_redial/l callback mac mailbox_access barge listen "
     "teach disturb picom pcall pcc predir cleanup playrec log_register rec_extension rec_internal "
     "rec_external rec_911 avail/l tz lang_web lang_audio presence lines cw cell_dis cell_mwi cell_time "
     "cell_night cell_hunt cell_acd cell_conn cell_c2d cell_never cell_always hours_mon hours_tue hours_wed "
     "hours_thu hours_fri hours_sat hours_sun hours_holiday picture tagline codecs pcap mailbox_escape "
     "mailbox_escape9 profile profilename pnp_open orbits pickups active_calls/l edest eani wakeup showacd "
     "max_regs adrbook_pref include_local position no_vpa cell_callback cell_callback_dest door_url "
     "use_acd_dp num_acds wakeup_fail_email mailbox_group moh melody lastcall/l total_reg lync_username "
     "lync_authname lync_password/e lync_uuid extcall extts euse actsync_username actsync_password/e "
     "actsync_address actsync_cert actsync_calendar actsync_room actsync_timer carddav_email crm_username "
     "crm_password/e crm_address crm_type"},
    {extlog, "extlog", false, reading::at_start, "u/i t a w m"},
    {agent_logins, "login", false, reading::at_start, "e/i g/i t a r"},
    {macs, "macs", false, reading::at_start, "adr/i user/i pass/e"},
    {cseqs, "cseqs", false, reading::at_start, "i/i t e n"},
    {cells, "cells", false, reading::at_start, "number/i user/i"},
    {attendants, "attendants", false, reading::at_start,
     "excluded limited wavfile wf1 wf2 wf3 wf4 wf5 wc1 wc2 wc3 wc4 wc5 flag night timeout operator "
     "name_trigger min_digits first_lang second_lang "
     "code_0 code_1 code_2 code_3 code_4 code_5 code_6 code_7 code_8 code_9 "
     "input_0 input_1 input_2 input_3 input_4 input_5 input_6 input_7 input_8 input_9 "
     "prompt_0 prompt_1 prompt_2 prompt_3 prompt_4 prompt_5 prompt_6 prompt_7 prompt_8 prompt_9 "
     "def_gap gap_0 gap_1 gap_2 gap_3 gap_4 gap_5 gap_6 gap_7 gap_8 gap_9 "
     "completion action parameter record_code record_ext verify admin hangup display se sd sl answer_wait "
     "welcome_loop special_key play_def def_file name_confirm moh"},
    {autocallback, "autocallback", false, reading::at_start, "fuser tuser number ts active"},
    {callingcards, "callingcards", false, reading::at_start, "block_cid num_id intern callback balthres autodial"},
    {hunts, "hunts", false, reading::at_start,
     "st1_ext st1_dur st1_miss st2_ext st2_dur st2_miss st3_ext st3_dur st3_miss st4_ext melody from_header "
     "display flag night rec moh conn_sym ncf hunt_anonymous_dest email"},
    {hoots, "hoots", false, reading::at_start, "ext display perm mode ip codec record playback wavfile"},
    {srvflags, "srvflags", false, reading::at_start,
     "state last display allow_ext pin/e mode invert mon tue wed thu fri sat sun holiday sound"},
    {ivrnodes, "ivrnodes", false, reading::at_start,
     "wavfile match match_from match_to soap_uri admin display timeout mute language acturl_username "
     "acturl_password/e acturl_settings acturl_regex"},
    {acds, "acds", false, reading::at_start,
     "wavfile0 wavfile1 wavfile2 wavfile3 wavfile4 wavfile5 wavfile6 wavfile7 wavfile8 wavfile9 "
     "agents all_agents escagents esctime gap_time distribution recover_time melody ecf ecc im timeout "
     "redirect key0 key1 key2 key3 key4 key5 key6 key7 key8 key9 flag night admin speed_limit last_state "
     "from_header display algorithm ipos delay usage jump contyp wait_time wait_dest acd_anonymous_dest moh "
     "manager ringback add_cmc add_adr minstaff rec policy readpos readrec logout prio maxcall multicall "
     "soap_welcome primary_logged_out all_logged_out all_unregistered muting ncf max_call_action"},
    {conferences, "conferences", false, reading::at_start,
     "name type pin/i upin/i length intro language moh numbers limit conflangs mod_enter mod_exit"},
    {orbits, "orbits", false, reading::at_start, "name moh reminder destination msg"},
    {schedules, "schedules", false, reading::at_start,
     "id/i name upin/i mpin/i start end moderator/i emails numbers record mod_enter mod_exit initiate_call "
     "status uid"},
    {wipers, "wipers", false, reading::at_start, "context/i name/i info domain"},
    // Every column of a binding is lazy: a storm of new bindings and their
    // refreshes (each moves the expiry) is written in one round a second, a
    // binding that ends within its first second never reaches the disk, and
    // a stop writes what still waits. A crash loses at most that second;
    // the phones register again.
    {registrations, "registrations", false, reading::at_start,
     "domain/l from/l to/l fuser/il tuser/il start/l accounted/l date/l ad/l contact/l instance/il callid/il "
     "event/il parameter/il www/l user_agent/l adr/l state/l dv/l buttons/l list_name/l"},
    {regidx, "regidx", false, reading::at_start, "user/i reg/i event"},
    {dial_plan, "dial_plan", false, reading::at_start, "name domain/i global"},
    {dial_plan_entry, "dial_plan_entry", false, reading::at_start,
     "id/i preference trunk pattern replacement cmc sf dis"},
    {cobjs, "cobjs", false, reading::at_start,
     "id/i leg from to t0 t1 ss st dw dr dt hs dh tr state type/i is/i if i1 i2 i3 i4 i5 i6 i7 i8 iu/i il/i "
     "ia/i domain/i clip disa lang diversion loop cmc priority tp cdrid dialplan"},
    {legs, "legs", false, reading::at_start,
     "ref/i id/i cid/i ext/i trunk/i reg inbound from to state start connect stamp last party cu cr cp cd cc "
     "cl cn rate sec codec tap listener source rec recu rm pic prio stat number reason redirect cell_leg"},
    {synced_contacts, nullptr, true, reading::never,
     "domain/i user/i display_number number/i number2/i mobile/i first name type agent"},
    {adrbook, "adrbook", true, reading::background,
     "domain/i user/i number/i mobile/i first name speed/i display_number display_mopbile type cmc/i comment "
     "expires/i agent"},
    {messages, "messages", false, reading::at_start,
     "user/i from to start/i duration new urgent type filename/i comment/i callid/i avail when tries copies"},
    {trunks, "trunks", false, reading::at_start,
     "name type domain/i uuid dir dis global reg_display reg_account reg_registrar wrtc_dest_name "
     "wrtc_dest_number reg_keep reg_user reg_pass/e require icid bcp outbound_proxy remote_party "
     "dial_extension status minor trusted redirect rfcrtp behind_nat rtcpxr use_uuid ring180 failover glob "
     "request_timeout codecs codec_lock pcap expires fraction minimum send_email from_user from_source tel "
     "analog rtp_begin rtp_end sip_port prack use_epid dtmf cur aadr interoffice dialplan dtmf_mode hru hf ht "
     "hpai hppi hrpi hpr hcv ignore_18x_sdp cid_update user_defined_hdr hd cobusy codest prefix reg_realm"},
    {colines, "colines", false, reading::at_start, "trunk/i type leg/i user/i ts on ov oh in iv ih"},
    {lamps, "lamps", false, reading::at_start, "user/i state from to number"},
    {mohs, "mohs", false, reading::at_start, "name type file domain"},
    {audiofiles, "audiofiles", false, reading::at_start, "name atype desc domain"},
    {button_lists, "button_lists", false, reading::at_start, "name domain/i user/i"},
    {buttons, "buttons", false, reading::at_start,
     "profile/i number/i type parameter user/i line/i label/i prefix/i"},
    {pnp_parms, "pnp_parms", false, reading::at_start, "name/i value active display vendor"},
    {accesslist, "accesslist", false, reading::at_start, "adr mask type reason expires/i comment"},
    {webpages, "webpages", true, reading::at_start, "name/i domain user content timestamp"},
    {certificates, "certificates", false, reading::at_start, "private/e public subject/i type"},
    {locations, "locations", false, reading::at_start,
     "name domain ttype tvalue/i e911_num e911_ani street city state zip country user"},
    {images, "images", true, reading::at_start, "domain/i user/i category content mime resolution modified"},
    {billcfg, "billcfg", false, reading::at_start,
     "domain/i email cur pfixed pext pextm pextr pextc pacd pconf pparm1 pparm2 pparm3 "
     "ifixed iext iextm iextr iextc iacd iconf iparm1 iparm2 iparm3 iminutes "
     "dfixed dext dextm dextr dextc dacd dconf dparm1 dparm2 dparm3 autocharge"},
    {billdata, "billdata", false, reading::at_start, "domain month year day read ext extm extr extc acd conf"},
    {billcatcfg, "billcatcfg", false, reading::at_start, "domain pattern item descr"},
    {billcatdata, "billcatdata", false, reading::at_start, "d i s"},
    {billcdr, "billcdr", false, reading::at_start, "d/i s y m r c t l"},
    {billjob, "billjob", false, reading::at_start,
     "domain year month status counter clientid invoice csv test"},
};

// Declared when the main loop starts; their rows come in the background.
const table_schema large_tables[] = {
    {cdrt, "cdrt", true, reading::background,
     "cid/i f t o r l/i i/i u d/i s c e p vq cmc rec ruser y x tc mos"},
    {cdr, "cdr", true, reading::background, "i/i d f t t0 t1 t2"},
    {cdre, "cdre", true, reading::background,
     "cid/i i/i f t o u/i r d idle s c e p vq ct cmc rec y xc"},
    {cdri, "cdri", true, reading::background, "cid/i y u/i e/i f t d/i l s di dr dt dh dl r ic"},
    {recs, "recs", true, reading::background, "c/i t/i f/i a/i e/i d/i s"},
    {rates, "rates", false, reading::background, "trunk/i name prefix/i price period upfront dir"},
    {outbounds, "outbounds", false, reading::background, "number status time user/i"},
};

const table_schema csta_monitors_schema = {csta_monitors, nullptr, false, reading::never, "i/i d/i"};

// The row form goes first, then the columns in order.
void declare(const table_schema& schema)
{
    if (schema.binary) schema.target.use_binary();
    const char* p = schema.columns;
    while (*p) {
        while (*p == ' ') p++;
        const char* begin = p;
        while (*p && *p != ' ' && *p != '/') p++;
        const str column(begin, int(p - begin));
        bool indexed = false;
        bool encrypted = false;
        bool lazy = false;
        if (*p == '/') {
            for (p++; *p && *p != ' '; p++) {
                indexed = indexed || *p == 'i';
                encrypted = encrypted || *p == 'e';
                lazy = lazy || *p == 'l';
            }
        }
        schema.target.add_column(column, indexed, encrypted);
        if (lazy) schema.target.add_lazy_column(column);
    }
}

// Call objects and legs are rows only the call code adds; a late write for
// a call already gone must not bring its row back.
void set_call_table_storage(table& target, setting which)
{
    target.dont_create();
    target.write_to_fs(ctrl_read_registry(which) == "true");
}

}  // namespace

void init_tables()
{
    for (const table_schema& schema : start_tables) {
        if (&schema.target == &cobjs) set_call_table_storage(cobjs, setting::write_cobjs_to_fs);
        if (&schema.target == &legs) set_call_table_storage(legs, setting::write_legs_to_fs);
        declare(schema);
        if (schema.when == reading::at_start) schema.target.read(str(schema.name));
    }
}

// The call records gain rows with every call: their counter files are
// written once in this many new rows.
constexpr int record_counter_lead = 64;

void declare_large_tables()
{
    for (const table_schema& schema : large_tables) {
        declare(schema);
        write_counter_ahead(&schema.target, record_counter_lead);
    }
}

void declare_csta_monitors()
{
    declare(csta_monitors_schema);
}
