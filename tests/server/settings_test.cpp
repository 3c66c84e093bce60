// The numbered settings: names and defaults, reading by number and name, the
// codec preference normalisation, writes with their side effects and
// announcements, and the settings file in both directions.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/settings/registry_map.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/server/server_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::pair<std::string, std::string>> announced;

void record_announcement(const str& name, const str& value)
{
    announced.emplace_back(text_of(name), text_of(value));
}

class settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_file = str("pbx.xml");
        init_registry();
        announced.clear();
        setting_announce_hooks.announce = record_announcement;
    }
    void TearDown() override
    {
        setting_announce_hooks.announce = nullptr;
        audio_language_scan = nullptr;
        settings_file = str("pbx.xml");
        std::filesystem::remove(folder.folder / "pbx.xml");
        init_registry();
    }

    working_folder folder;
};

std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

}  // namespace

TEST_F(settings, every_name_is_found_by_its_number_in_any_case)
{
    int named = 0;
    int expected_number = 0;
    for (setting which : every_setting) {
        const int number = number_of(which);
        EXPECT_EQ(number, expected_number++);
        const std::string name = setting_definitions[number].name;
        ASSERT_FALSE(name.empty()) << number;
        named++;
        EXPECT_EQ(registry_index(str(name.c_str())), number) << name;
        EXPECT_EQ(registry_index(str(upper(name).c_str())), number) << name;
        EXPECT_EQ(setting_named(str(upper(name).c_str())), which) << name;
        EXPECT_EQ(text_of(registry_name(which)), name);
    }
    EXPECT_EQ(named, registry_count);
    EXPECT_EQ(registry_index(str("LOG_FILENAME")), 0);
    EXPECT_EQ(registry_index(str()), registry_count);
    EXPECT_EQ(registry_index(str("no_such_setting")), registry_count);
    EXPECT_EQ(setting_named(str()), std::nullopt);
    EXPECT_EQ(setting_named(str("no_such_setting")), std::nullopt);
}

TEST_F(settings, defaults_hold_after_loading_without_a_file)
{
    const struct {
        setting which;
        int number;
        const char* name;
        const char* value;
    } cases[] = {
        {setting::log_filename, 0, "log_filename", ""},
        {setting::log_length, 1, "log_length", "100"},
        {setting::log_event_general, 9, "log_event_general", "5"},
        {setting::email_cpu_limit, 36, "email_cpu_limit", "true"},
        {setting::blacklist_user_agent, 58, "blacklist_user_agent", "friendly-scanner sipcli"},
        {setting::code_version, 63, "code_version", "*#5102938#"},
        {setting::ip_snmp_community, 74, "ip_snmp_community", "tarnis"},
        {setting::pw_user, 99, "pw_user", "admin"},
        {setting::pw_pass, 100, "pw_pass", ""},
        {setting::pw_trusted, 101, "pw_trusted", "127.0.0.1 [::1]"},
        {setting::password_history, 104, "password_history", "4"},
        {setting::codec_preference, 151, "codec_preference", "0 8 9 18 2 3"},
        {setting::cdr_file_name, 187, "cdr_file_name", "$c/$m/$d.csv"},
        {setting::record_location, 192, "record_location", "$r/$o/$a/$d-$t-$i-$n.wav"},
        {setting::cdr_format, 194, "cdr_format", "$w$5g$10c$5d"},
        {setting::app_product, 203, "app_product", "vantrel"},
        {setting::timezone, 205, "timezone", "GMT"},
        {setting::max_tcp_length, 245, "max_tcp_length", "16777216"},
        {setting::thread_level, 276, "thread_level", ""},
        {setting::voicecloud_devkey, 279, "voicecloud_devkey", ""},
    };
    for (const auto& c : cases) {
        // The numbers are the places in the file, fixed for good.
        EXPECT_EQ(number_of(c.which), c.number) << c.name;
        EXPECT_EQ(registry_name(c.which), str(c.name)) << c.number;
        EXPECT_EQ(registry_value(c.which), str(c.value)) << c.name;
    }
    for (setting which : {setting::app_copyright, setting::app_link, setting::app_help, setting::ntp_host})
        EXPECT_FALSE(registry_value(which).empty()) << number_of(which);
    EXPECT_EQ(ctrl_read_registry(setting::codec_preference), str("0 8 9 18 2 3"));
}

TEST_F(settings, codec_preference_keeps_known_payload_numbers_in_order)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        const char* preferred;
        const char* list;
        const char* expected;
    } cases[] = {
        {"", "G729 alaw ulaw telephone-event 4", "18 8 0"},
        {"8", "0 18 8", "8 0 18"},
        {"8", "8 0 8", "8 8 0"},
        {"", "-1 1 4 11 19 l16 G722 gsm g726", "10 9 3 2"},
        {"", "  0   8 ", "0 8"},
        {"", "0 8\r\n9", "0 8"},
        {"9", "ulaw speex g722", "9 0"},
        {"", "opus", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codec_preference_list(str(c.preferred), str(c.list)), str(c.expected)) << c.list;

    ctrl_write_registry(setting::codec_preference, str("G729 alaw ulaw telephone-event 4"), false);
    EXPECT_EQ(ctrl_read_registry(setting::codec_preference), str("18 8 0"));
    EXPECT_EQ(registry_value(setting::codec_preference), str("G729 alaw ulaw telephone-event 4"));
    EXPECT_EQ(codec_preference_list(str("0"), str()), str("0 18 8"));
    ctrl_write_registry(setting::codec_preference, str(), false);
    EXPECT_EQ(ctrl_read_registry(setting::codec_preference), str());
    EXPECT_EQ(registry_value(setting::codec_preference), str());
}

TEST_F(settings, a_changed_log_event_setting_sets_its_category_level)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        setting which;
        int category;
        const char* value;
        int level;
    } cases[] = {
        {setting::log_event_sip, log_category::SIP, "TRUE", 5},
        {setting::log_event_sip, log_category::SIP, "7", 7},
        {setting::log_event_sip, log_category::SIP, "word", 0},
        {setting::log_event_general, log_category::GENERAL, "3", 3},
        {setting::log_event_tftp, log_category::PROV, "true", 5},
        {setting::log_event_lync, log_category::LYNC, "2", 2},
        {setting::log_event_billing, log_category::BILL, "9", 9},
        {setting::log_event_ldap, log_category::LDAP, "4", 4},
    };
    for (const auto& c : cases) {
        ctrl_write_registry(c.which, str(c.value), false);
        EXPECT_EQ(get_log_level(c.category), c.level) << c.category << " " << c.value;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.folder / "pbx.xml"));
}

TEST_F(settings, an_unchanged_value_has_no_side_effect_but_is_saved_and_announced)
{
    mutex_guard control(ctrl_run_mutex);
    set_log_level(log_category::SIP, str("3"));
    ctrl_write_registry(setting::log_event_sip, str("5"), true);
    EXPECT_EQ(get_log_level(log_category::SIP), 3);
    EXPECT_TRUE(std::filesystem::exists(folder.folder / "pbx.xml"));
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], std::make_pair(std::string("log_event_sip"), std::string("5")));
}

TEST_F(settings, write_setting_stores_and_announces_without_saving_or_side_effects)
{
    mutex_guard control(ctrl_run_mutex);
    set_log_level(log_category::MEDIA, str("2"));
    ctrl_write_setting(setting::log_event_media, str("8"));
    ctrl_write_setting(setting::ip_http_port, str("8080"));
    ctrl_write_setting(setting::codec_preference, str("alaw ulaw"));
    EXPECT_EQ(get_log_level(log_category::MEDIA), 2);
    EXPECT_EQ(registry_value(setting::ip_http_port), str("8080"));
    EXPECT_FALSE(std::filesystem::exists(folder.folder / "pbx.xml"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"log_event_media", "8"}, {"ip_http_port", "8080"}, {"codec_preference", "8 0"}};
    EXPECT_EQ(announced, expected);
}

int add_call_object() REQUIRES(ctrl_run_mutex)
{
    return cobjs.add(true);
}

int add_leg() REQUIRES(ctrl_run_mutex)
{
    return legs.add(true);
}

TEST_F(settings, call_table_storage_follows_write_cobjs_and_write_legs)
{
    mutex_guard control(ctrl_run_mutex);
    init_tables();
    const struct {
        setting which;
        int (*add_row)() REQUIRES(ctrl_run_mutex);
        const char* folder_name;
        const char* value;
        bool stored;
    } cases[] = {
        {setting::write_cobjs_to_fs, add_call_object, "cobjs", "true", true},
        {setting::write_cobjs_to_fs, add_call_object, "cobjs", "True", false},
        {setting::write_cobjs_to_fs, add_call_object, "cobjs", "true", true},
        {setting::write_cobjs_to_fs, add_call_object, "cobjs", "false", false},
        {setting::write_legs_to_fs, add_leg, "legs", "true", true},
        {setting::write_legs_to_fs, add_leg, "legs", "TRUE", false},
    };
    for (const auto& c : cases) {
        ctrl_write_registry(c.which, str(c.value), false);
        const int id = c.add_row();
        const auto row_file = folder.folder / c.folder_name / (std::to_string(id) + ".xml");
        EXPECT_EQ(std::filesystem::exists(row_file), c.stored) << c.folder_name << " " << c.value;
    }
    ctrl_write_registry(setting::write_cobjs_to_fs, str("false"), false);
    ctrl_write_registry(setting::write_legs_to_fs, str("false"), false);
    cobjs.clear();
    legs.clear();
}

TEST_F(settings, thread_level_setting_sets_the_mutex_debug_levels)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_registry(setting::thread_level, str("ctrl=2 srv=1"), false);
    EXPECT_EQ(ctrl_run_mutex.get_debug(), 2);
    EXPECT_EQ(srv_run_mutex.get_debug(), 1);
    ctrl_write_registry(setting::thread_level, str("log=1"), false);
    EXPECT_EQ(ctrl_run_mutex.get_debug(), 0);
    EXPECT_EQ(srv_run_mutex.get_debug(), 0);
    EXPECT_EQ(log_mutex.get_debug(), 1);
    ctrl_write_registry(setting::thread_level, str(), false);
    EXPECT_EQ(log_mutex.get_debug(), 0);
}

TEST_F(settings, the_file_is_one_line_of_elements_in_number_order)
{
    const std::string text = text_of(registry_file_text());
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config><log_filename/><log_length>100</log_length>"
        "<log_keep>3</log_keep><log_sip_register>false</log_sip_register>";
    EXPECT_EQ(text.substr(0, head.size()), head);
    const std::string tail = "<voicecloud_devkey/><dictionary_url/><installation_id/><login_guess_limit>5</login_guess_limit><login_hold_seconds>30</login_hold_seconds><login_hold_longest>3600</login_hold_longest></pbx-config>";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find('\n'), head.find('\n'));
    EXPECT_NE(text.find("<email_trunk_change>true</email_trunk_change><sip_transaction_records>20000</sip_transaction_records><email_regstatus>"), std::string::npos);
    EXPECT_NE(text.find("<pw_trusted>127.0.0.1 [::1]</pw_trusted>"), std::string::npos);
    size_t elements = 0;
    for (size_t at = text.find("/>"); at != std::string::npos; at = text.find("/>", at + 1)) elements++;
    for (size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 1)) elements++;
    EXPECT_EQ(elements, size_t(registry_count) + 1u);
}

TEST_F(settings, every_value_survives_a_save_and_a_load)
{
    mutex_guard control(ctrl_run_mutex);
    std::vector<str> values(registry_count);
    for (setting which : every_setting) {
        const int number = number_of(which);
        const std::string tricky = "<a & \"b\" 'c'> &amp; " + std::to_string(number) + "\r\n\t\xc3\xa4";
        values[number] = number % 7 == 0 ? str() : str(tricky.c_str());
        ctrl_write_registry(which, values[number], false);
    }
    ASSERT_TRUE(save_registry());
    for (setting which : every_setting) ctrl_write_setting(which, str("changed"));
    init_registry();
    for (setting which : every_setting) EXPECT_EQ(registry_value(which), values[number_of(which)]) << number_of(which);
    const std::string file = read_text(folder.folder / "pbx.xml");
    EXPECT_NE(file.find("&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt; &amp;amp;"), std::string::npos);
    EXPECT_NE(file.find("<log_filename/>"), std::string::npos);
    EXPECT_EQ(file, text_of(registry_file_text()));
    ctrl_write_registry(setting::write_legs_to_fs, str("false"), false);
    ctrl_write_registry(setting::write_cobjs_to_fs, str("false"), false);
    ctrl_write_registry(setting::thread_level, str(), false);
    ctrl_write_registry(setting::syslog_server_ip, str(), false);
    ctrl_write_registry(setting::ip_routing_list, str(), false);
}

TEST_F(settings, loading_takes_known_elements_of_a_pbx_config_root_only)
{
    const struct {
        const char* file;
        setting which;
        const char* expected;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\r\n<!-- saved --><pbx-config><LoG_LeNgTh>7</LoG_LeNgTh></pbx-config>",
         setting::log_length, "7"},
        {"<PBX-CONFIG><log_length>7</log_length></PBX-CONFIG>", setting::log_length, "100"},
        {"<pbx-config>\r\n  <log_length>7</log_length>\r\n  <log_length>8</log_length>\r\n</pbx-config>",
         setting::log_length, "8"},
        {"<pbx-config><log_length> 7 </log_length></pbx-config>", setting::log_length, " 7 "},
        {"<pbx-config>stray<log_length>7</log_length><log_keep>9</log_keep></pbx-config>", setting::log_length, "100"},
        {"<pbx-config>stray<log_length>7</log_length><log_keep>9</log_keep></pbx-config>", setting::log_keep, "9"},
        {"<pbx-config><app_product/></pbx-config>", setting::app_product, ""},
        {"<pbx-config><nonsense>1</nonsense><!-- x --><app_product>A&amp;B</app_product></pbx-config>",
         setting::app_product, "A&B"},
        {"<pbx-config><log_length>7</log_length>", setting::log_length, "100"},
        {"not xml at all", setting::log_length, "100"},
        {"", setting::blacklist_user_agent, "friendly-scanner sipcli"},
        {"<pbx-config><log_length>7</log_length></pbx-config>", setting::blacklist_user_agent,
         "friendly-scanner sipcli"},
    };
    for (const auto& c : cases) {
        write_text(folder.folder / "pbx.xml", c.file);
        init_registry();
        EXPECT_EQ(registry_value(c.which), str(c.expected)) << c.file;
    }
}

TEST_F(settings, a_new_load_returns_changed_settings_to_their_defaults)
{
    mutex_guard control(ctrl_run_mutex);
    write_text(folder.folder / "pbx.xml", "<pbx-config><log_keep>9</log_keep></pbx-config>");
    init_registry();
    ctrl_write_setting(setting::app_product, str("Other"));
    ctrl_write_setting(setting::log_keep, str("1"));
    init_registry();
    EXPECT_EQ(registry_value(setting::app_product), str("vantrel"));
    EXPECT_EQ(registry_value(setting::log_keep), str("9"));
}

TEST_F(settings, legacy_elements_are_kept_aside_and_never_written_back)
{
    write_text(folder.folder / "pbx.xml",
               "<pbx-config><record_start>*81</record_start><mailbox_call>*97</mailbox_call></pbx-config>");
    init_registry();
    EXPECT_EQ(legacy_record_start, str("*81"));
    EXPECT_EQ(legacy_record_end, str());
    EXPECT_EQ(legacy_mailbox_call, str("*97"));
    EXPECT_TRUE(legacy_recording_found);
    ASSERT_TRUE(save_registry());
    const std::string file = read_text(folder.folder / "pbx.xml");
    EXPECT_EQ(file.find("record_start"), std::string::npos);
    EXPECT_EQ(file.find("mailbox_call"), std::string::npos);
    init_registry();
    EXPECT_FALSE(legacy_recording_found);
    EXPECT_EQ(legacy_mailbox_call, str());
}

TEST_F(settings, installed_languages_replace_the_stored_lists)
{
    write_text(folder.folder / "pbx.xml",
               "<pbx-config><languages_tones>fr</languages_tones><languages_audio>fr</languages_audio></pbx-config>");
    audio_language_scan = [](str& tones, str& audio) {
        tones = str("de en");
        audio = str("de en nl");
    };
    init_registry();
    EXPECT_EQ(registry_value(setting::languages_tones), str("de en"));
    EXPECT_EQ(registry_value(setting::languages_audio), str("de en nl"));
    audio_language_scan = [](str&, str&) {};
    init_registry();
    EXPECT_EQ(registry_value(setting::languages_tones), str("fr"));
    EXPECT_EQ(registry_value(setting::languages_audio), str("fr"));
}

TEST_F(settings, the_file_is_private_and_replaced_whole)
{
    mutex_guard control(ctrl_run_mutex);
    ASSERT_TRUE(save_registry());
    EXPECT_EQ(file_mode(folder.folder / "pbx.xml"), 0600);
    chmod((folder.folder / "pbx.xml").c_str(), 0644);
    ctrl_write_registry(setting::sys_name, str("first"), true);
    EXPECT_EQ(file_mode(folder.folder / "pbx.xml"), 0600);
    const std::string before = read_text(folder.folder / "pbx.xml");

    // A write that runs out of room (a file size limit, as a full disk would)
    // must leave the old file and no temporary behind.
    ctrl_write_setting(setting::sys_name, str("second"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(save_registry() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(read_text(folder.folder / "pbx.xml"), before);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.folder)) {
        entries++;
        EXPECT_EQ(entry.path().filename(), "pbx.xml");
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(settings, the_settings_file_may_live_in_a_new_folder)
{
    mutex_guard control(ctrl_run_mutex);
    settings_file = str("conf/sub/settings.xml");
    ctrl_write_registry(setting::sys_name, str("named"), true);
    EXPECT_EQ(file_mode(folder.folder / "conf/sub/settings.xml"), 0600);
    init_registry();
    EXPECT_EQ(registry_value(setting::sys_name), str("named"));
    std::filesystem::remove_all(folder.folder / "conf");
}

TEST_F(settings, announcing_sends_every_named_setting_then_finished)
{
    mutex_guard control(ctrl_run_mutex);
    announce_registry();
    ASSERT_EQ(announced.size(), size_t(registry_count) + 1u);
    EXPECT_EQ(announced.front(), std::make_pair(std::string("log_filename"), std::string()));
    EXPECT_EQ(announced[1], std::make_pair(std::string("log_length"), std::string("100")));
    EXPECT_EQ(announced.back(), std::make_pair(std::string("finished"), std::string("true")));
    ctrl_write_registry(setting::codec_preference, str("alaw bogus ulaw"), false);
    EXPECT_EQ(announced.back(), std::make_pair(std::string("codec_preference"), std::string("8 0")));
}

TEST_F(settings, the_map_holds_every_named_setting_raw)
{
    mutex_guard control(ctrl_run_mutex);
    std::map<str, str> map;
    map[str("timezone")] = str("stale");
    map[str("other")] = str("kept");
    ctrl_write_setting(setting::codec_preference, str("alaw ulaw"));
    registry_map(map);
    EXPECT_EQ(map.size(), size_t(registry_count) + 1u);
    EXPECT_EQ(map[str("timezone")], str("GMT"));
    EXPECT_EQ(map[str("other")], str("kept"));
    EXPECT_EQ(map[str("codec_preference")], str("alaw ulaw"));
}

TEST_F(settings, readers_on_other_threads_see_whole_values)
{
    const std::string first(300, 'a');
    const std::string second(700, 'b');
    {
        mutex_guard control(ctrl_run_mutex);
        ctrl_write_setting(setting::sys_name, str(first.c_str()));
    }
    // The string buffers are shared across threads here, as in the running
    // server, so their own lock must be alive.
    const bool was_single = single_threaded;
    single_threaded = false;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string value = text_of(registry_value(setting::sys_name));
            if (value != first && value != second) torn++;
        }
    });
    {
        mutex_guard control(ctrl_run_mutex);
        for (int i = 0; i < 20000; i++)
            ctrl_write_setting(setting::sys_name, str(i % 2 ? first.c_str() : second.c_str()));
    }
    done = true;
    reader.join();
    single_threaded = was_single;
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace VANTREL_TEST_FILE_ID
