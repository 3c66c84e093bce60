// The engine's command dispatcher: every kind of the table reached from an
// envelope, the envelope forms it accepts and the one it refuses, the
// StartDialog flag, and the administration commands as the control half's
// builders write them.
#include "engine/engine_commands.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/string/str.h"
#include "core/xml/soap_envelope.h"
#include "ctrl/engine_link.h"
#include "db/schema.h"
#include "runtime/log/log.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/message_link.h"
#include "sip/registration/reg_in.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_identity.h"
#include "tests/support/str_test_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// A fresh working folder for the test's lifetime, where the tables are
// declared.
class table_folder {
public:
    table_folder()
    {
        char pattern[] = "/tmp/vantrel-engine-XXXXXX";
        folder = mkdtemp(pattern);
        std::filesystem::current_path(folder);
    }
    ~table_folder()
    {
        std::filesystem::current_path(home);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

private:
    std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::path folder;
};

// Which kind's handler ran, with the text it was given.
std::vector<std::pair<int, std::string>> calls;

template <int kind>
void record(const str& inner_text)
{
    calls.emplace_back(kind, text_of(inner_text));
}

template <int... kinds>
constexpr std::array<engine_command_handler, sizeof...(kinds)> recorders(std::integer_sequence<int, kinds...>)
{
    return {record<kinds>...};
}

int place_of(const char* name)
{
    for (int i = 0; i < engine_command_count; i++)
        if (std::string(engine_commands[i].name) == name) return i;
    return -1;
}

// Every handler replaced by a recorder of its place while the fixture lives.
class engine_dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < engine_command_count; i++) saved[i] = engine_commands[i];
        const auto recording = recorders(std::make_integer_sequence<int, engine_command_count>());
        for (int i = 0; i < engine_command_count; i++) engine_commands[i].handler = recording[size_t(i)];
        calls.clear();
    }
    void TearDown() override
    {
        for (int i = 0; i < engine_command_count; i++) engine_commands[i] = saved[i];
    }

    engine_command saved[engine_command_count];
    system_log_capture log{{log_category::SOAP}};
};

const std::string start =
    "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"urn:vantrel:link\">";

std::string in_envelope(const std::string& bodies)
{
    return start + bodies + "</env:Envelope>\r\n";
}

TEST_F(engine_dispatch, the_table_holds_every_command_once_in_the_order_compared)
{
    const std::vector<std::string> expected = {
        "SetRegisterPolicy", "RegisterResponse", "Invite", "DtlsOutput", "SetDialogPolicy", "SetDialogState",
        "StartDialog", "SetPcap", "SetCodecs", "SendRefer", "ReferResponse", "SendReinvite", "SetDialogCID",
        "SetListener", "CSeqLoad", "RestoreBinding", "SetupTrunk", "RefreshTrunkRegistration", "DeleteTrunk", "ReregisterTrunk",
        "SetDialogCredentials", "SendNotify", "SendNotifyTalk", "SendNotifyDialog", "DeleteFile", "DeleteCallPort",
        "FaxDetection", "CallMute", "ConfMute", "PlayConferenceAnnoucement", "StartT38", "ReplicateDomains",
        "SetRecording", "SetMuteRecording", "ChangeRecordFilename", "SetPlayfile", "SetPlaybackSpeed", "SetMohFile",
        "ChangeRTPDest", "ClearRTPDest", "ConnectCalls", "Reset", "SendMessage", "MessageResponse", "DNSRequest",
        "SendPassword",
        "SetPassword", "MoveIVR", "SendAOC", "LyncUpdate", "Setting"};
    std::vector<std::string> names;
    for (const engine_command& command : engine_commands) names.push_back(command.name);
    EXPECT_EQ(names, expected);
    // The administration commands have their handlers.
    for (const char* built : {"Setting", "ReplicateDomains", "Reset"})
        EXPECT_NE(saved[place_of(built)].handler, nullptr) << built;
}

TEST_F(engine_dispatch, every_command_reaches_its_handler_with_its_raw_inner_text)
{
    mutex_guard engine(srv_run_mutex);
    for (int i = 0; i < engine_command_count; i++) {
        const std::string name = engine_commands[i].name;
        SCOPED_TRACE(name);
        calls.clear();
        const std::string inner = "<CallID>7</CallID><Text>a &amp; &lt;b&gt;</Text>";
        const bool started = morvek_soap_dispatch(soap_envelope(value_of("<sns:" + name + ">" + inner + "</sns:" + name + ">")));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, i);
        EXPECT_EQ(calls[0].second, inner);
        EXPECT_EQ(started, name == "StartDialog");
    }
}

TEST_F(engine_dispatch, envelope_forms)
{
    mutex_guard engine(srv_run_mutex);
    const int setting = place_of("Setting");
    const int reset = place_of("Reset");
    const int start_dialog = place_of("StartDialog");
    const struct {
        const char* name;
        std::string text;
        std::vector<std::pair<int, std::string>> expected;
        bool started;
        bool refused;  // logged as no envelope
    } cases[] = {
        {"header skipped",
         in_envelope("<env:Header><sns:Reset/></env:Header><env:Body><sns:Setting>s</sns:Setting></env:Body>"),
         {{setting, "s"}}, false, false},
        {"two bodies, the first first",
         in_envelope("<env:Body><sns:Setting>1</sns:Setting></env:Body><env:Body><sns:Reset>2</sns:Reset>"
                     "<sns:Setting>3</sns:Setting></env:Body>"),
         {{setting, "1"}, {reset, "2"}, {setting, "3"}}, false, false},
        {"other prefixes",
         "<E:Envelope xmlns:E=\"x\"><E:Body><q:Reset></q:Reset></E:Body></E:Envelope>", {{reset, ""}}, false, false},
        {"no prefixes", "<Envelope><Body><Setting>n</Setting></Body></Envelope>", {{setting, "n"}}, false, false},
        {"declaration, comment and blanks",
         "<?xml version=\"1.0\"?><!-- c -->\r\n" + in_envelope("\r\n <env:Body>\r\n <sns:Reset/>\r\n</env:Body>"),
         {{reset, ""}}, false, false},
        {"unknown kinds and a name in other case skipped",
         in_envelope("<env:Body><sns:Unknown>u</sns:Unknown><sns:startdialog>x</sns:startdialog>"
                     "<sns:ChallengeResponse/><sns:Reset/></env:Body>"),
         {{reset, ""}}, false, false},
        {"start dialog among others",
         in_envelope("<env:Body><sns:Setting>a</sns:Setting><sns:StartDialog>b</sns:StartDialog></env:Body>"),
         {{setting, "a"}, {start_dialog, "b"}}, true, false},
        {"empty body", start + "<env:Body/></env:Envelope>\r\n", {}, false, false},
        {"bare command refused", "<sns:Setting><Name>sip_rate</Name><Value>5</Value></sns:Setting>", {}, false, true},
        {"bare command after a declaration refused", "<?xml version=\"1.0\"?><sns:Reset/>", {}, false, true},
        {"body without envelope refused", "<env:Body><sns:Reset/></env:Body>", {}, false, true},
        {"not XML", "Reset", {}, false, true},
        {"empty", "", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        log.clear();
        EXPECT_EQ(morvek_soap_dispatch(value_of(c.text)), c.started);
        EXPECT_EQ(calls, c.expected);
        const auto entries = log.entries();
        const bool logged = !entries.empty() && text_of(entries.back().text) == "SOAP: Unrecognized type, expect envelope";
        EXPECT_EQ(logged, c.refused);
        if (logged) {
            EXPECT_EQ(entries.back().level, 5);
            EXPECT_EQ(text_of(entries.back().tag), c.text) << "the whole text is attached";
        }
    }
}

TEST_F(engine_dispatch, a_start_dialog_without_its_handler_is_no_start)
{
    mutex_guard engine(srv_run_mutex);
    engine_commands[place_of("StartDialog")].handler = nullptr;
    EXPECT_FALSE(morvek_soap_dispatch(soap_envelope(str("<sns:StartDialog>x</sns:StartDialog>"))));
    EXPECT_TRUE(calls.empty());
}

// The control half's builders of the administration commands, drained from
// the engine's queue into the real handlers.
class administration_commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            mutex_guard control(ctrl_run_mutex);
            init_tables();
        }
        saved_dispatch = link_dispatchers.engine;
        link_dispatchers.engine = morvek_soap_dispatch;
        clear_srv_queue();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        mutex_guard engine(srv_run_mutex);
        link_dispatchers.engine = saved_dispatch;
        clear_srv_queue();
        store_engine_setting(setting::sys_name, str());
        srv_domain_aliases.clear();
        srv_domain_addresses.clear();
        clear_bindings();
        domains.clear();
        domain_alias.clear();
    }
    static void drain() REQUIRES(srv_run_mutex)
    {
        for (int i = 0; i < 100 && srv_queue_size() > 0; i++) sip_thread_queue.next();
    }

    bool (*saved_dispatch)(const str&) = nullptr;
    // The tables are declared in a folder of the test's own.
    table_folder folder;
};

TEST_F(administration_commands, setting_reset_and_domains_arrive_as_sent)
{
    {
        mutex_guard control(ctrl_run_mutex);
        EXPECT_TRUE(send_setting(str("SYS_NAME"), str("a<b>&\"c'")));
        const int domain = domains.add(false);
        for (const char* name : {"pbx.example", "a&b.example", "192.0.2.9"}) {
            const int alias = domain_alias.add(false);
            domain_alias.set(alias, domain_alias_col::domain, str(domain, 1), false);
            domain_alias.set(alias, domain_alias_col::name, str(name), false);
        }
        const int bare = domains.add(false);
        EXPECT_TRUE(send_replicate_domains());
        EXPECT_EQ(text_of(srv_queue_text(1)),
                  text_of(soap_envelope(str::sprintf("<sns:ReplicateDomains><Domain><ID>%d</ID><Alias>pbx.example</Alias>"
                                                     "<Alias>a&amp;b.example</Alias><Alias>192.0.2.9</Alias></Domain>"
                                                     "<Domain><ID>%d</ID></Domain></sns:ReplicateDomains>",
                                                     str::make_arg(domain), str::make_arg(bare)))));
        EXPECT_EQ(srv_queue_text(2), str());
        EXPECT_TRUE(send_reset());
        EXPECT_EQ(srv_queue_text(2), soap_envelope(str("<sns:Reset></sns:Reset>")));
    }
    mutex_guard engine(srv_run_mutex);
    reg_ins[str("binding@example")].call_id = str("binding@example");
    drain();
    EXPECT_EQ(srv_read_registry(setting::sys_name), str("a<b>&\"c'"));
    EXPECT_EQ(srv_domain_aliases.size(), 3u);
    EXPECT_EQ(srv_domain_aliases[str("a&b.example")], srv_domain_aliases[str("pbx.example")]);
    EXPECT_EQ(srv_domain_addresses.size(), 2u);
    EXPECT_TRUE(reg_ins.empty()) << "Reset dropped the binding";

    // No domains: nothing between the tags, and the engine's lists empty.
    {
        mutex_guard control(ctrl_run_mutex);
        domains.clear();
        domain_alias.clear();
        send_replicate_domains();
        EXPECT_EQ(srv_queue_text(0), soap_envelope(str("<sns:ReplicateDomains></sns:ReplicateDomains>")));
    }
    drain();
    EXPECT_TRUE(srv_domain_aliases.empty());
    EXPECT_TRUE(srv_domain_addresses.empty());
}

// The Setting command as the engine reads it: children by their local name
// in any order, Value may be left out, a command without Name is refused
// with a line in the log.
TEST_F(administration_commands, a_setting_is_read_by_local_names_and_refused_without_its_name)
{
    system_log_capture log{{log_category::SOAP}};
    mutex_guard engine(srv_run_mutex);
    const struct {
        const char* inner;
        setting which;
        const char* stored;
    } cases[] = {
        {"<sns:Name>sys_name</sns:Name><sns:Value>north</sns:Value>", setting::sys_name, "north"},
        {" <Value>south</Value>\r\n<Name>SYS_NAME</Name> ", setting::sys_name, "south"},
        {"<Name>sys_name</Name>", setting::sys_name, ""},
        {"<Value>west</Value>", setting::sys_name, "before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inner);
        store_engine_setting(setting::sys_name, str("before"));
        morvek_soap_dispatch(soap_envelope(str("<sns:Setting>") + str(c.inner) + str("</sns:Setting>")));
        EXPECT_EQ(text_of(srv_read_registry(c.which)), c.stored);
    }
    EXPECT_TRUE(log.has("SOAP: Setting without Name, message dropped"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
