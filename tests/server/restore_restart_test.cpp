// The restart after a configuration restore, run on a working folder that a
// restore has just replaced: calls dropped on both halves, the settings
// re-announced to the engine, the listeners moved to the restored ports, the
// large tables read again without new rows overwriting restored ones, and
// the administrators told.
#include "server/restore_restart.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "core/xml/soap_envelope.h"
#include "db/background_reading.h"
#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/listening_ports.h"
#include "server/message_link.h"
#include "server/run_server.h"
#include "server/settings.h"
#include "server/startup.h"
#include "tests/server/housekeeping_test_util.h"
#include "tests/server/server_test_util.h"
#include "wiring/wiring.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace housekeeping;

int cobj_callbacks_cleared = 0;
std::vector<int> released_legs;
std::vector<std::string> sip_port_seen;
struct notification {
    int domain;
    setting which;
    std::string subject, body, extra;
};
std::vector<notification> notifications;

// A port nothing listens on now.
int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    socklen_t length = sizeof where;
    getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
    close(fd);
    return ntohs(where.sin_port);
}

bool accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(uint16_t(port));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    close(fd);
    return connected;
}

// A configuration of the running version unless told otherwise (the load's
// database upgrade leaves it as it is).
std::string settings_text(int http_port, const char* sys_name, const char* sip_port, const char* version = "5.1.0")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config><pw_pass>secret</pw_pass><version>" +
           std::string(version) + "</version>"
           "<ip_http_port>127.0.0.1:" + std::to_string(http_port) +
           "</ip_http_port><ip_https_port/><ip_ldap_port/><ip_ldaps_port/><sys_name>" + sys_name +
           "</sys_name><ip_sip_udp_port>" + sip_port + "</ip_sip_udp_port></pbx-config>";
}

class restore_restart : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        settings_file = str("pbx.xml");
        old_port = free_port();
        write_text("pbx.xml", settings_text(old_port, "before", "5060"));
        load_config();
        install_halves();
        http_set_port();
        // The main loop started the background reading long before.
        static bool reading_started = false;
        if (!reading_started) read_large_tables();
        reading_started = true;
        finish_reading();

        restart_hooks.clear_cobj_callbacks = [] { cobj_callbacks_cleared++; };
        restart_hooks.coline_release_leg = [](int leg) { released_legs.push_back(leg); };
        restart_hooks.sip_set_port = [] {
            // The engine's copy must already hold the restored settings.
            std::string seen;
            for (int i = 0; i < srv_queue_size(); i++) {
                const std::string text = housekeeping::text(srv_queue_text(i));
                if (text.find("<Name>ip_sip_udp_port</Name>") != std::string::npos) seen = text;
            }
            sip_port_seen.push_back(seen);
        };
        run_server_hooks.notify_admins = [](int domain, setting which, const str& subject, const str& body,
                                            const str& extra) {
            notifications.push_back({domain, which, text(subject), text(body), text(extra)});
        };
        cobj_callbacks_cleared = 0;
        released_legs.clear();
        sip_port_seen.clear();
        notifications.clear();
        start_log();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        // A restart reopens the web ports, which arms the port re-check on
        // the control queue; later tests must not find it there.
        http_port_timer.clear();
        restart_hooks = restart_duties();
        run_server_hooks.notify_admins = nullptr;
        setting_announce_hooks.announce = nullptr;
        clear_srv_queue();
        web_listeners.clear();
        legs.clear();
        cobjs.clear();
        cdr.clear();
        // Later tests, and threads they start, must find the defaults (a
        // pending shutdown request above all), not this test's settings.
        std::filesystem::remove("pbx.xml");
        init_registry();
    }

    static void finish_reading() REQUIRES(ctrl_run_mutex)
    {
        for (int i = 0; i < 10000 && table_reading_timer.pending(); i++) http_thread_queue.next();
        ASSERT_TRUE(check_reading_tables());
    }

    working_folder folder;
    int old_port = 0;
};

TEST_F(restore_restart, calls_end_on_both_halves_and_the_engine_gets_every_setting)
{
    mutex_guard control(ctrl_run_mutex);
    std::vector<int> leg_ids;
    for (int i = 0; i < 3; i++) leg_ids.push_back(legs.add(false));
    cobjs.add(false);
    cobjs.add(false);
    write_text("pbx.xml", settings_text(old_port, "after", "5070"));
    clear_srv_queue();

    restart();

    EXPECT_EQ(legs.size(), 0);
    EXPECT_EQ(cobjs.size(), 0);
    EXPECT_EQ(cobj_callbacks_cleared, 1);
    EXPECT_EQ(released_legs, leg_ids);
    ASSERT_GT(srv_queue_size(), 2);
    EXPECT_EQ(srv_queue_text(0), soap_envelope(str("<sns:Reset></sns:Reset>")));
    // Every setting by name (a setting the reload itself writes, such as the
    // dictionary's languages, may come twice), then "finished".
    std::set<std::string> announced;
    bool restored_name = false;
    for (int i = 1; i < srv_queue_size(); i++) {
        const std::string text = housekeeping::text(srv_queue_text(i));
        const size_t name = text.find("<env:Body><sns:Setting><Name>");
        if (name != std::string::npos) {
            const size_t start = name + std::string("<env:Body><sns:Setting><Name>").size();
            announced.insert(text.substr(start, text.find('<', start) - start));
        }
        if (srv_queue_text(i) ==
            soap_envelope(str("<sns:Setting><Name>sys_name</Name><Value>after</Value></sns:Setting>")))
            restored_name = true;
    }
    EXPECT_EQ(announced.size(), std::size(every_setting) + 1);
    EXPECT_TRUE(restored_name);
    EXPECT_EQ(srv_queue_text(srv_queue_size() - 1),
              soap_envelope(str("<sns:Setting><Name>finished</Name><Value>true</Value></sns:Setting>")));
    ASSERT_EQ(sip_port_seen.size(), 1u);
    EXPECT_EQ(sip_port_seen[0], housekeeping::text(soap_envelope(
                                    str("<sns:Setting><Name>ip_sip_udp_port</Name><Value>5070</Value></sns:Setting>"))));
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].domain, -1);
    EXPECT_EQ(notifications[0].which, setting::email_restart_system);
    EXPECT_EQ(notifications[0].subject, "Restart");
    EXPECT_EQ(notifications[0].body, "System restart");
    EXPECT_EQ(notifications[0].extra, "");
    EXPECT_TRUE(logged("Restart"));
    EXPECT_EQ(registry_value(setting::sys_name), str("after"));
}

TEST_F(restore_restart, restored_ports_move_the_listeners)
{
    mutex_guard control(ctrl_run_mutex);
    ASSERT_TRUE(accepts(old_port));
    const int new_port = free_port();
    ASSERT_NE(new_port, old_port);
    write_text("pbx.xml", settings_text(new_port, "after", "5060"));
    restart();
    EXPECT_TRUE(accepts(new_port));
    EXPECT_FALSE(accepts(old_port));
    ASSERT_EQ(web_listeners.size(), 1u);
    EXPECT_EQ(web_listeners[0].listener.get_port(), new_port);
}

TEST_F(restore_restart, restored_call_records_come_back_and_keep_their_ids)
{
    mutex_guard control(ctrl_run_mutex);
    for (int i = 0; i < 5; i++) cdr.set(cdr.add(false), cdr_col::d, str("old"), true);
    // The restore empties the tables, then unpacks the archive's folders.
    cdr.clear();
    for (int i = 1; i <= 100; i++)
        write_text("cdr/" + std::to_string(i) + ".xml", "<row><d>restored " + std::to_string(i) + "</d></row>");
    write_text("cdr/index.txt", "101");

    restart();
    // Restored rows arrive in the background; a record made meanwhile takes
    // an id above all of them.
    const int id = cdr.add(false);
    EXPECT_EQ(id, 101);
    cdr.set(id, cdr_col::d, str("new"), true);
    finish_reading();
    EXPECT_EQ(cdr.size(), 101);
    EXPECT_EQ(cdr.get(100, cdr_col::d), str("restored 100"));
    EXPECT_EQ(read_text("cdr/1.xml"), "<row><d>restored 1</d></row>");
    EXPECT_EQ(cdr.get(101, cdr_col::d), str("new"));
}

// The restored configuration goes through the database upgrade and the
// start-up checks as at start-up.
TEST_F(restore_restart, a_restored_database_is_upgraded_and_checked)
{
    mutex_guard control(ctrl_run_mutex);
    std::filesystem::create_directories("trunks");
    write_text("trunks/3.xml", "<row><name>restored</name></row>");
    std::filesystem::create_directories("regidx");
    write_text("regidx/1.xml", "<row><reg>7</reg></row>");
    write_text("pbx.xml", settings_text(old_port, "after", "5060", ""));

    restart();

    EXPECT_EQ(trunks.get(3, trunks_col::hf), str("{from}"));
    EXPECT_EQ(regidx.size(), 0);
    EXPECT_EQ(registry_value(setting::version), str("5.1.0"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
