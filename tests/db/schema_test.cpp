// The global tables as declared: every column in its place with its index,
// encryption and lazy writing, each table's storage and row form, rows of every table through
// their files and back across a restart, and the call tables' settings.
#include "db/schema.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "core/string/batched_writes.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/db/table_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

enum class storage { persistent, memory, by_setting };
enum class reading { start, background, never };
enum class declared_by { init_tables, large_tables, csta };

// One table as the system's schema lists it: storage, indexes and
// encryption from the list of all tables, and the columns (in declaration
// order) with their number from the listing of the table's family.
struct expected_table {
    const char* name;  // empty for a table without a name
    table* global;
    declared_by declared;
    storage stored;
    bool binary;
    reading read;
    const char* indexed;
    const char* encrypted;
    int column_count;
    const char* columns;
};

const expected_table all_tables[] = {
    {"domains", &table_access::whole(domains), declared_by::init_tables, storage::persistent, false, reading::start, "name",
     "email_pass prov_pass prov_pin cdr_pass acturl_password", 178,
     "name display cfn_timeout mb_timeout mb_size mb_pinsize mb_enter_pin mb_min_dur mb_offer_cell trust_callerid "
     "disa_cid mb_prefix max_mb_duration "
     // the 49 star codes
     "code_park code_retrieve code_pickup code_connect code_return code_redial code_cfr code_cfaa code_cfae "
     "code_cfad code_cfbe code_cfbd code_cfne code_cfnd code_bcide code_bcidd code_banoe code_banod "
     "code_dnde code_dndd code_roomcleaned code_agent_login code_agent_logout code_play_recs code_clrvm "
     "code_intercom code_govm code_rec code_transfer code_conf code_trace code_vme code_vmd code_barge "
     "code_listen code_teach code_white code_black code_page code_seize code_unseize code_readvm "
     "code_callcell code_wakeup code_credit code_cleanup code_c1 code_c2 code_cm "
     "email_from email_user email_pass email_smtp email_starttls email_cdr default_dialplan "
     "max_extensions max_attendants max_callingcards max_hunts max_hoots max_srvflags max_ivrnodes max_acds "
     "max_conferences max_colines max_calls max_trunk_calls max_trunk_notify max_call_duration voice2text "
     "visible prov_proxy mailbox_escape record_annoucement lang_audio lang_patterns lang_tones moh tz dp "
     "country_code area_code lang_web voicemail from_style to_style canon park_reminder e911 e911_emails "
     "e911_ani rec_hunt rec_acd rec_extension rec_internal rec_external rec_911 rec_custid rec_siteid "
     "reset_dnd reset_hot reset_block_cid camp_enabled last_cmc mailbox_call record_start record_end "
     "park_call end_call prov_user prov_pass prov_pin charge_beep cdr_adr cdr_user cdr_pass ani max_regs "
     "parm1 parm2 parm3 credit seven_digits trback email_dom_black_call rb rbb cmcmode play_envelope "
     "midnight_logout welcome_email delete_alias rec_message urc display_format mb_fail_count lync_address "
     "code_ob cdr_as_att default_location extn_pai max_idle log_level sms_adr acturl_username "
     "notification_url acturl_password acturl_call acturl_wakeupcall acturl_clearwakeup acturl_missedwakeup "
     "acturl_dnd acturl_cleardnd acturl_roomcleaned acturl_emergency uhll_adr uhll_dmm billing_start "
     "billing_email billing_number billing_discount billing_firstname billing_lastname billing_organization"},
    {"domain_alias", &table_access::whole(domain_alias), declared_by::init_tables, storage::persistent, false, reading::start,
     "domain name", "", 2, "domain name"},
    {"users", &table_access::whole(users), declared_by::init_tables, storage::persistent, false, reading::start,
     "domain type id epid", "", 26,
     "alias domain type id disabled dialog_state dialog_version dialog_subscribe dial_plan param1 param2 "
     "param3 epid ani acdani email_cdr credit rf rb cdr_time max_cdrs max_call_duration location visible "
     "prev_dial_plan view_settings"},
    {"user_alias", &table_access::whole(user_alias), declared_by::init_tables, storage::persistent, false, reading::start,
     "user domain name", "", 7, "user domain name display text wav comment"},
    {"admins", &table_access::whole(admins), declared_by::init_tables, storage::persistent, false, reading::start, "name domain",
     "password", 5, "name domain password email phone"},
    {"extensions", &table_access::whole(extensions), declared_by::init_tables, storage::persistent, false, reading::start, "cfr",
     "password web_pass web_recover mb_pin lync_password actsync_password crm_password", 142,
     "lastcall password web_pass sip_hist web_hist web_recover admin dial_plan first_name display_name auth_adr "
     "mb_enable mb_timeout mb_pin mb_size mb_offer_cell fax mb_play_env email_address email_vmail "
     "vmail_option email_missed email_mb_full email_all email_status email_black_call block_cid anonymous cfr "
     "cfa cfa_times cfb cfb_times bob cfn cfn_timeout cfn_times cfd hunt dnd vm_indicator ua_type mwi name_use "
     "personal personal_greetings call_return call_redial callback mac mailbox_access barge listen teach "
     "disturb picom pcall pcc predir cleanup playrec log_register rec_extension rec_internal rec_external "
     "rec_911 avail tz lang_web lang_audio presence lines cw cell_dis cell_mwi cell_time cell_night cell_hunt "
     "cell_acd cell_conn cell_c2d cell_never cell_always hours_mon hours_tue hours_wed hours_thu hours_fri "
     "hours_sat hours_sun hours_holiday picture tagline codecs pcap mailbox_escape mailbox_escape9 profile "
     "profilename pnp_open orbits pickups active_calls edest eani wakeup showacd max_regs adrbook_pref "
     "include_local position no_vpa cell_callback cell_callback_dest door_url use_acd_dp num_acds "
     "wakeup_fail_email mailbox_group moh melody total_reg lync_username lync_authname "
     "lync_password lync_uuid extcall extts euse actsync_username actsync_password actsync_address "
     "actsync_cert actsync_calendar actsync_room actsync_timer carddav_email crm_username crm_password "
     "crm_address crm_type secrets_out"},
    {"extlog", &table_access::whole(extlog), declared_by::init_tables, storage::persistent, false, reading::start, "u", "", 5,
     "u t a w m"},
    {"login", &table_access::whole(agent_logins), declared_by::init_tables, storage::persistent, false, reading::start, "e g", "", 5,
     "e g t a r"},
    {"macs", &table_access::whole(macs), declared_by::init_tables, storage::persistent, false, reading::start, "adr user", "pass", 3,
     "adr user pass"},
    {"cseqs", &table_access::whole(cseqs), declared_by::init_tables, storage::persistent, false, reading::start, "i", "", 4,
     "i t e n"},
    {"cells", &table_access::whole(cells), declared_by::init_tables, storage::memory, false, reading::start, "number user", "", 2,
     "number user"},
    {"attendants", &table_access::whole(attendants), declared_by::init_tables, storage::persistent, false, reading::start, "", "", 81,
     "excluded limited wavfile wf1 wf2 wf3 wf4 wf5 wc1 wc2 wc3 wc4 wc5 flag night timeout operator "
     "name_trigger min_digits first_lang second_lang code_0 code_1 code_2 code_3 code_4 code_5 code_6 code_7 "
     "code_8 code_9 input_0 input_1 input_2 input_3 input_4 input_5 input_6 input_7 input_8 input_9 prompt_0 "
     "prompt_1 prompt_2 prompt_3 prompt_4 prompt_5 prompt_6 prompt_7 prompt_8 prompt_9 def_gap gap_0 gap_1 "
     "gap_2 gap_3 gap_4 gap_5 gap_6 gap_7 gap_8 gap_9 completion action parameter record_code record_ext "
     "verify admin hangup display se sd sl answer_wait welcome_loop special_key play_def def_file "
     "name_confirm moh"},
    {"autocallback", &table_access::whole(autocallback), declared_by::init_tables, storage::persistent, false, reading::start, "", "", 5,
     "fuser tuser number ts active"},
    {"callingcards", &table_access::whole(callingcards), declared_by::init_tables, storage::persistent, false, reading::start, "", "",
     6, "block_cid num_id intern callback balthres autodial"},
    {"hunts", &table_access::whole(hunts), declared_by::init_tables, storage::persistent, false, reading::start, "", "", 21,
     "st1_ext st1_dur st1_miss st2_ext st2_dur st2_miss st3_ext st3_dur st3_miss st4_ext melody from_header "
     "display flag night rec moh conn_sym ncf hunt_anonymous_dest email"},
    {"hoots", &table_access::whole(hoots), declared_by::init_tables, storage::persistent, false, reading::start, "", "", 9,
     "ext display perm mode ip codec record playback wavfile"},
    {"srvflags", &table_access::whole(srvflags), declared_by::init_tables, storage::persistent, false, reading::start, "", "pin", 16,
     "state last display allow_ext pin mode invert mon tue wed thu fri sat sun holiday sound"},
    {"ivrnodes", &table_access::whole(ivrnodes), declared_by::init_tables, storage::persistent, false, reading::start, "", "acturl_password", 14,
     "wavfile match match_from match_to soap_uri admin display timeout mute language acturl_username "
     "acturl_password acturl_settings acturl_regex"},
    {"acds", &table_access::whole(acds), declared_by::init_tables, storage::persistent, false, reading::start, "", "", 70,
     "wavfile0 wavfile1 wavfile2 wavfile3 wavfile4 wavfile5 wavfile6 wavfile7 wavfile8 wavfile9 agents "
     "all_agents escagents esctime gap_time distribution recover_time melody ecf ecc im timeout redirect "
     "key0 key1 key2 key3 key4 key5 key6 key7 key8 key9 flag night admin speed_limit last_state from_header "
     "display algorithm ipos delay usage jump contyp wait_time wait_dest acd_anonymous_dest moh manager "
     "ringback add_cmc add_adr minstaff rec policy readpos readrec logout prio maxcall multicall "
     "soap_welcome primary_logged_out all_logged_out all_unregistered muting ncf max_call_action"},
    {"conferences", &table_access::whole(conferences), declared_by::init_tables, storage::persistent, false, reading::start,
     "pin upin", "", 14,
     "name type pin upin length intro language moh numbers limit conflangs mod_enter mod_exit secrets_out"},
    {"orbits", &table_access::whole(orbits), declared_by::init_tables, storage::persistent, false, reading::start, "", "", 5,
     "name moh reminder destination msg"},
    {"schedules", &table_access::whole(schedules), declared_by::init_tables, storage::persistent, false, reading::start,
     "id upin mpin moderator", "", 16,
     "id name upin mpin start end moderator emails numbers record mod_enter mod_exit initiate_call status uid "
     "secrets_out"},
    {"wipers", &table_access::whole(wipers), declared_by::init_tables, storage::persistent, false, reading::start, "context name", "",
     4, "context name info domain"},
    {"registrations", &table_access::whole(registrations), declared_by::init_tables, storage::persistent, false, reading::start,
     "fuser tuser instance callid event parameter", "", 21,
     "domain from to fuser tuser start accounted date ad contact instance callid event parameter www "
     "user_agent adr state dv buttons list_name"},
    {"regidx", &table_access::whole(regidx), declared_by::init_tables, storage::memory, false, reading::start, "user reg", "", 3,
     "user reg event"},
    {"dial_plan", &table_access::whole(dial_plan), declared_by::init_tables, storage::persistent, false, reading::start, "domain", "",
     3, "name domain global"},
    {"dial_plan_entry", &table_access::whole(dial_plan_entry), declared_by::init_tables, storage::persistent, false, reading::start,
     "id", "", 8, "id preference trunk pattern replacement cmc sf dis"},
    {"cobjs", &table_access::whole(cobjs), declared_by::init_tables, storage::by_setting, false, reading::start,
     "id type is iu il ia domain", "", 43,
     "id leg from to t0 t1 ss st dw dr dt hs dh tr state type is if i1 i2 i3 i4 i5 i6 i7 i8 iu il ia domain "
     "clip disa lang diversion loop cmc priority tp cdrid dialplan tf mf rl"},
    {"legs", &table_access::whole(legs), declared_by::init_tables, storage::by_setting, false, reading::start,
     "ref id cid ext trunk fwd fwc fwo", "", 41,
     "ref id cid ext trunk reg inbound from to state start connect stamp last party cu cr cp cd cc cl cn rate "
     "sec codec tap listener source rec recu rm pic prio stat number reason redirect cell_leg fwd fwc fwo"},
    {"", &table_access::whole(synced_contacts), declared_by::init_tables, storage::memory, true, reading::never,
     "domain user number number2 mobile", "", 10,
     "domain user display_number number number2 mobile first name type agent"},
    {"adrbook", &table_access::whole(adrbook), declared_by::init_tables, storage::persistent, true, reading::background,
     "domain user number mobile speed cmc expires", "", 14,
     "domain user number mobile first name speed display_number display_mopbile type cmc comment expires "
     "agent"},
    {"messages", &table_access::whole(messages), declared_by::init_tables, storage::persistent, false, reading::start,
     "user start filename comment callid", "", 15,
     "user from to start duration new urgent type filename comment callid avail when tries copies"},
    {"held_messages", &table_access::whole(held_messages), declared_by::init_tables, storage::persistent, false,
     reading::start, "sender receiver domain", "", 7, "sender receiver domain type subject body received"},
    {"trunks", &table_access::whole(trunks), declared_by::init_tables, storage::persistent, false, reading::start, "domain",
     "reg_pass", 71,
     "name type domain uuid dir dis global reg_display reg_account reg_registrar wrtc_dest_name "
     "wrtc_dest_number reg_keep reg_user reg_pass require icid bcp outbound_proxy remote_party dial_extension "
     "status minor trusted redirect rfcrtp behind_nat rtcpxr use_uuid ring180 failover glob request_timeout "
     "codecs codec_lock pcap expires fraction minimum send_email from_user from_source tel analog rtp_begin "
     "rtp_end sip_port prack use_epid dtmf cur aadr interoffice dialplan dtmf_mode hru hf ht hpai hppi hrpi "
     "hpr hcv ignore_18x_sdp cid_update user_defined_hdr hd cobusy codest prefix reg_realm"},
    {"colines", &table_access::whole(colines), declared_by::init_tables, storage::persistent, false, reading::start, "trunk leg user",
     "", 11, "trunk type leg user ts on ov oh in iv ih"},
    {"lamps", &table_access::whole(lamps), declared_by::init_tables, storage::memory, false, reading::start, "user", "", 5,
     "user state from to number"},
    {"mohs", &table_access::whole(mohs), declared_by::init_tables, storage::persistent, false, reading::start, "", "", 4,
     "name type file domain"},
    {"audiofiles", &table_access::whole(audiofiles), declared_by::init_tables, storage::persistent, false, reading::start, "", "", 4,
     "name atype desc domain"},
    {"button_lists", &table_access::whole(button_lists), declared_by::init_tables, storage::persistent, false, reading::start,
     "domain user", "", 3, "name domain user"},
    {"buttons", &table_access::whole(buttons), declared_by::init_tables, storage::persistent, false, reading::start,
     "profile number user line label prefix", "", 8, "profile number type parameter user line label prefix"},
    {"pnp_parms", &table_access::whole(pnp_parms), declared_by::init_tables, storage::persistent, false, reading::start, "name", "",
     5, "name value active display vendor"},
    {"accesslist", &table_access::whole(accesslist), declared_by::init_tables, storage::persistent, false, reading::start, "expires",
     "", 6, "adr mask type reason expires comment"},
    {"webpages", &table_access::whole(webpages), declared_by::init_tables, storage::persistent, true, reading::start, "name", "", 5,
     "name domain user content timestamp"},
    {"certificates", &table_access::whole(certificates), declared_by::init_tables, storage::persistent, false, reading::start,
     "subject", "private", 4, "private public subject type"},
    {"locations", &table_access::whole(locations), declared_by::init_tables, storage::persistent, false, reading::start, "tvalue", "",
     12, "name domain ttype tvalue e911_num e911_ani street city state zip country user"},
    {"images", &table_access::whole(images), declared_by::init_tables, storage::persistent, true, reading::start, "domain user", "", 7,
     "domain user category content mime resolution modified"},
    {"billcfg", &table_access::whole(billcfg), declared_by::init_tables, storage::persistent, false, reading::start, "domain", "", 35,
     "domain email cur pfixed pext pextm pextr pextc pacd pconf pparm1 pparm2 pparm3 ifixed iext iextm iextr "
     "iextc iacd iconf iparm1 iparm2 iparm3 iminutes dfixed dext dextm dextr dextc dacd dconf dparm1 dparm2 "
     "dparm3 autocharge"},
    {"billdata", &table_access::whole(billdata), declared_by::init_tables, storage::persistent, false, reading::start, "", "", 11,
     "domain month year day read ext extm extr extc acd conf"},
    {"billcatcfg", &table_access::whole(billcatcfg), declared_by::init_tables, storage::persistent, false, reading::start, "", "", 4,
     "domain pattern item descr"},
    {"billcatdata", &table_access::whole(billcatdata), declared_by::init_tables, storage::persistent, false, reading::start, "", "", 3,
     "d i s"},
    {"billcdr", &table_access::whole(billcdr), declared_by::init_tables, storage::persistent, false, reading::start, "d", "", 8,
     "d s y m r c t l"},
    {"billjob", &table_access::whole(billjob), declared_by::init_tables, storage::persistent, false, reading::start, "", "", 9,
     "domain year month status counter clientid invoice csv test"},
    {"cdrt", &table_access::whole(cdrt), declared_by::large_tables, storage::persistent, true, reading::background, "cid l i d rl", "", 22,
     "cid f t o r l i u d s c e p vq cmc rec ruser y x tc mos rl"},
    {"cdr", &table_access::whole(cdr), declared_by::large_tables, storage::persistent, true, reading::background, "i d rl", "", 9,
     "i d f t t0 t1 t2 tf rl"},
    {"cdre", &table_access::whole(cdre), declared_by::large_tables, storage::persistent, true, reading::background, "cid i u rl", "", 20,
     "cid i f t o u r d idle s c e p vq ct cmc rec y xc rl"},
    {"cdri", &table_access::whole(cdri), declared_by::large_tables, storage::persistent, true, reading::background, "cid u e d rl", "",
     17, "cid y u e f t d l s di dr dt dh dl r ic rl"},
    {"recs", &table_access::whole(recs), declared_by::large_tables, storage::persistent, true, reading::background, "c t f a e d rl", "",
     8, "c t f a e d s rl"},
    {"rates", &table_access::whole(rates), declared_by::large_tables, storage::persistent, false, reading::background, "trunk prefix",
     "", 7, "trunk name prefix price period upfront dir"},
    {"outbounds", &table_access::whole(outbounds), declared_by::large_tables, storage::persistent, false, reading::background, "user",
     "", 4, "number status time user"},
    {"", &table_access::whole(csta_monitors), declared_by::csta, storage::memory, false, reading::never, "i d", "", 2, "i d"},
};

std::vector<std::string> words(const char* text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

std::set<std::string> word_set(const char* text)
{
    auto list = words(text);
    return std::set<std::string>(list.begin(), list.end());
}

// The distinct-value counts of the table's value indexes, in column order.
std::vector<int> index_sizes(const table& t) REQUIRES(ctrl_run_mutex)
{
    std::istringstream in(text_of(t.get_statistics()));
    std::vector<int> sizes;
    std::string field;
    for (int i = 0; i < 3; i++) in >> field;  // idx= size= col=
    for (int n; in >> n;) sizes.push_back(n);
    return sizes;
}

// Which columns keep a value index: with two rows that differ in one column
// only, that column's index alone holds two values.
std::set<std::string> probe_indexed_columns(table& t, const std::vector<std::string>& columns) REQUIRES(ctrl_run_mutex)
{
    std::set<std::string> indexed;
    const int plain = t.add(false);
    const int marked = t.add(false);
    for (const std::string& column : columns) {
        t.set(marked, bytes_of(column), str("probe"), false);
        const auto sizes = index_sizes(t);
        const auto twos = std::count(sizes.begin(), sizes.end(), 2);
        EXPECT_LE(twos, 1) << column;
        if (twos == 1) indexed.insert(column);
        t.set(marked, bytes_of(column), str(), false);
    }
    t.remove(plain);
    t.remove(marked);
    return indexed;
}

// Marks a column's value in a row file; the bar keeps one column's mark from
// being the start of another's.
std::string token_for(const expected_table& e, const std::string& column)
{
    return "v-" + std::string(e.name) + "-" + column + "|";
}

// A value that names its table and column (so a file shows whose it is),
// with the bytes that the XML form must escape, a line break and UTF-8.
str value_for(const expected_table& e, const std::string& column)
{
    return bytes_of(token_for(e, column) + " <a&b> \"q\" 'x' \xc3\xa9\r\nnext");
}

// Rows of such a table have a file of their own (with both call settings on).
bool stored(const expected_table& e)
{
    return e.stored != storage::memory;
}

}  // namespace

class schema : public table_folder {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        table_folder::SetUp();
        set_registry_value(setting::write_cobjs_to_fs, str());
        set_registry_value(setting::write_legs_to_fs, str());
        empty_every_table();
    }

    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        // While still in the test's folder, so that no file elsewhere is touched.
        empty_every_table();
        set_registry_value(setting::write_cobjs_to_fs, str());
        set_registry_value(setting::write_legs_to_fs, str());
        table_folder::TearDown();
    }

    // The tables outlive each test: every row goes, and so does whatever
    // the emptying left in the folder.
    static void empty_every_table() REQUIRES(ctrl_run_mutex)
    {
        for (const expected_table& e : all_tables) e.global->clear();
        for (const auto& entry : std::filesystem::directory_iterator("."))
            std::filesystem::remove_all(entry.path());
    }

    static void declare_everything() REQUIRES(ctrl_run_mutex)
    {
        init_tables();
        declare_large_tables();
        declare_csta_monitors();
    }

    // What the background reader does for the named tables that init_tables
    // declares without reading.
    static void read_in_background() REQUIRES(ctrl_run_mutex)
    {
        for (const expected_table& e : all_tables) {
            if (e.read == reading::background) e.global->read(str(e.name));
        }
    }

    static std::string row_file(const expected_table& e, int id)
    {
        return std::string(e.name) + "/" + std::to_string(id) + ".xml";
    }
};

TEST_F(schema, declares_every_table_and_column_as_listed)
{
    mutex_guard control(ctrl_run_mutex);
    declare_everything();
    // A restart declares everything again; nothing moves.
    declare_everything();
    // What the calls move several times each is written lazily, and so is
    // every column of a binding (indexed ones too).
    const std::map<std::string, const char*> lazy_columns = {
        {"extensions", "call_return call_redial avail active_calls lastcall"},
        {"registrations", "domain from to fuser tuser start accounted date ad contact instance callid event parameter "
                          "www user_agent adr state dv buttons list_name"}};
    // Secrets kept in the clear in the files: the rooms' PINs, which the
    // calls look up by value, and the traces of old passwords.
    const std::map<std::string, const char*> secret_columns = {
        {"extensions", "sip_hist web_hist"}, {"conferences", "pin upin"}, {"schedules", "upin mpin"}};
    int tables = 0;
    for (const expected_table& e : all_tables) {
        SCOPED_TRACE(e.name[0] ? e.name : "a table without a name");
        tables++;
        const auto columns = words(e.columns);
        const auto indexed = word_set(e.indexed);
        const auto encrypted = word_set(e.encrypted);
        const auto lazy = lazy_columns.count(e.name) ? word_set(lazy_columns.at(e.name)) : word_set("");
        const auto secret = secret_columns.count(e.name) ? word_set(secret_columns.at(e.name)) : word_set("");
        ASSERT_EQ(int(columns.size()), e.column_count) << "the expected list itself";
        EXPECT_EQ(int(e.global->get_columns().size()), e.column_count);
        for (size_t i = 0; i < columns.size(); i++) {
            const str column = bytes_of(columns[i]);
            EXPECT_EQ(e.global->find_column(column), int(i)) << columns[i];
            EXPECT_EQ(e.global->is_encrypted(column), encrypted.count(columns[i]) == 1) << columns[i];
            EXPECT_EQ(e.global->lazy_column(int(i)), lazy.count(columns[i]) == 1) << columns[i];
            EXPECT_EQ(e.global->is_secret(column), encrypted.count(columns[i]) + secret.count(columns[i]) == 1)
                << columns[i];
        }
        for (const std::string& name : indexed) EXPECT_EQ(encrypted.count(name), 0u) << name;
        EXPECT_EQ(index_sizes(*e.global).size(), indexed.size());
        EXPECT_EQ(probe_indexed_columns(*e.global, columns), indexed);
        const bool named = e.read != reading::never;
        EXPECT_EQ(e.global->get_name().empty(), !named || e.read == reading::background);
    }
    EXPECT_EQ(tables, 60);
}

TEST_F(schema, a_row_of_each_table_round_trips_through_its_files)
{
    mutex_guard control(ctrl_run_mutex);
    set_registry_value(setting::write_cobjs_to_fs, str("true"));
    set_registry_value(setting::write_legs_to_fs, str("true"));
    declare_everything();
    read_in_background();
    std::map<const table*, int> ids;
    std::set<std::string> folders;
    for (const expected_table& e : all_tables) {
        SCOPED_TRACE(e.name[0] ? e.name : "a table without a name");
        table& t = *e.global;
        const int id = t.add(false);
        ASSERT_GT(id, 0);
        ids[&t] = id;
        for (const std::string& column : words(e.columns)) t.set(id, bytes_of(column), value_for(e, column), false);
        EXPECT_TRUE(t.write_row(id, false));
        // A binding's row waits for the lazy round; it runs here.
        table::hand_off_lazy_rows();
        flush_handed_off_writes();
        if (!stored(e)) continue;
        folders.insert(e.name);
        const std::string content = file(row_file(e, id));
        ASSERT_FALSE(content.empty());
        EXPECT_EQ(content.substr(0, 4) == "TLVB", e.binary);
        if (!e.binary) {
            EXPECT_EQ(content.rfind("<?xml", 0), 0u);
        }
        const auto encrypted = word_set(e.encrypted);
        for (const std::string& column : words(e.columns)) {
            const bool clear_in_file = content.find(token_for(e, column)) != std::string::npos;
            EXPECT_EQ(clear_in_file, encrypted.count(column) == 0) << column;
        }
    }
    // Memory-only tables, named or not, leave nothing in the working folder.
    EXPECT_EQ(entries("."), folders);

    // A restart reads the start-up tables again from their files; the
    // background reader then brings the others back.
    init_tables();
    read_in_background();
    for (const expected_table& e : all_tables) {
        SCOPED_TRACE(e.name[0] ? e.name : "a table without a name");
        table& t = *e.global;
        const int id = ids[&t];
        if (e.read == reading::never) {
            // Never read, so a restart leaves its rows in memory.
            EXPECT_EQ(t.get(id, bytes_of(words(e.columns)[0])), value_for(e, words(e.columns)[0]));
            continue;
        }
        if (!stored(e)) {
            EXPECT_EQ(t.size(), 0);
            continue;
        }
        ASSERT_TRUE(t.exists(id));
        EXPECT_EQ(t.size(), 1);
        EXPECT_GT(t.get_index(), id);
        for (const std::string& column : words(e.columns))
            EXPECT_EQ(t.get(id, bytes_of(column)), value_for(e, column)) << column;
        // The value indexes are built from the files as well.
        for (const std::string& column : word_set(e.indexed))
            EXPECT_EQ(t.select(bytes_of(column), value_for(e, column)), std::set<int>{id}) << column;
    }
}

struct call_setting_case {
    const char* value;
    bool stored;
};

TEST_F(schema, call_objects_and_legs_follow_their_settings_and_refuse_new_rows)
{
    mutex_guard control(ctrl_run_mutex);
    const call_setting_case cases[] = {
        {"", false},      {"false", false}, {"True", false}, {"TRUE", false},
        {"true ", false}, {" true", false}, {"1", false},    {"true", true},
    };
    struct call_table {
        table* global;
        const char* name;
        setting which;
    };
    const call_table tables[] = {{&table_access::whole(cobjs), "cobjs", setting::write_cobjs_to_fs},
                                 {&table_access::whole(legs), "legs", setting::write_legs_to_fs}};
    const str state("state");
    for (const call_table& call : tables) {
        int round = 0;
        for (const call_setting_case& test : cases) {
            round++;
            SCOPED_TRACE(std::string(call.name) + " with \"" + test.value + "\"");
            empty_every_table();
            clear_log();
            set_registry_value(call.which, str(test.value));
            init_tables();
            table& t = *call.global;
            const int id = t.add(false);
            EXPECT_TRUE(t.set(id, state, str("connected"), true));
            const std::string path = std::string(call.name) + "/" + std::to_string(id) + ".xml";
            EXPECT_EQ(present(path), test.stored);

            // A late write for a call that is gone brings nothing back. (The
            // id differs per round: the log folds a repeated line.)
            const int gone = id + 40 + round;
            EXPECT_TRUE(t.set(gone, state, str("terminated"), true));
            EXPECT_FALSE(t.exists(gone));
            EXPECT_FALSE(present(std::string(call.name) + "/" + std::to_string(gone) + ".xml"));
            const std::string refusal = "Writing to row " + std::to_string(gone) + " which does not exist in table " +
                                        call.name + ", ignoring request";
            const auto lines = log_lines();
            EXPECT_NE(std::find(lines.begin(), lines.end(), refusal), lines.end());

            init_tables();
            EXPECT_EQ(t.exists(id), test.stored);
            if (test.stored) {
                EXPECT_EQ(t.get(id, state), str("connected"));
            }
            set_registry_value(call.which, str());
        }
    }
    // Other tables make the row that a write names.
    users.set(77, users_col::alias, str("5"), false);
    EXPECT_TRUE(users.exists(77));
}

TEST_F(schema, a_restart_empties_memory_tables_and_rereads_stored_ones)
{
    mutex_guard control(ctrl_run_mutex);
    init_tables();
    declare_large_tables();
    const str user("user");
    for (table* t : {&table_access::whole(cells), &table_access::whole(regidx), &table_access::whole(lamps)}) t->set(t->add(false), user, str("3"), false);
    autocallback.set(autocallback.add(false), autocallback_col::fuser, str("3"), false);
    const int user_row = users.add(false);
    users.set(user_row, users_col::alias, str("on disk"), true);
    users.set(user_row, users_col::alias, str("in memory only"), false);
    // Declared at start-up but read in the background: untouched by a restart.
    const int contact = adrbook.add(false);
    adrbook.set(contact, adrbook_col::number, str("5551234"), false);
    const int record = cdr.add(false);
    cdr.set(record, cdr_col::i, str("call-1"), false);
    const int contact_sync = synced_contacts.add(false);
    synced_contacts.set(contact_sync, synced_contacts_col::number, str("5559876"), false);

    init_tables();
    for (table* t : {&table_access::whole(cells), &table_access::whole(regidx), &table_access::whole(lamps), &table_access::whole(autocallback)}) EXPECT_EQ(t->size(), 0);
    EXPECT_EQ(users.get(user_row, users_col::alias), str("on disk"));
    EXPECT_EQ(adrbook.get(contact, adrbook_col::number), str("5551234"));
    EXPECT_EQ(cdr.get(record, cdr_col::i), str("call-1"));
    EXPECT_EQ(synced_contacts.get(contact_sync, synced_contacts_col::number), str("5559876"));
    // Declared again with the same flags: the index still answers.
    EXPECT_EQ(adrbook.find(adrbook_col::number, str("5551234")), contact);
}

TEST_F(schema, before_the_main_loop_the_large_tables_are_empty)
{
    mutex_guard control(ctrl_run_mutex);
    // A fresh process, so that no earlier test has declared the large tables.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string xml_row = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><i>call-1</i></row>";
    put("cdr/1.xml", xml_row);
    put("cdr/index.txt", "2");
    put("rates/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><trunk>1</trunk></row>");
    put("adrbook/1.xml", std::string("TLVB\x00\x06number\x00\x00\x00\x03" "555", 19));
    EXPECT_EXIT(
        {
            init_tables();
            bool ok = true;
            for (const expected_table& e : all_tables) {
                // Every table has its columns from the start (a typed table
                // reaches them by number); nothing read in the background or
                // never has rows or a folder yet.
                ok = ok && int(e.global->get_columns().size()) == e.column_count;
                if (e.read != reading::start) ok = ok && e.global->size() == 0 && e.global->get_name().empty();
            }
            ok = ok && cdr.get(1, cdr_col::i).empty() && adrbook.get(1, adrbook_col::number).empty();
            if (chdir(previous_folder.c_str()) == 0) std::filesystem::remove_all(folder);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace VANTREL_TEST_FILE_ID
