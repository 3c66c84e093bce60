// Reading the command line: which words are options, what each sets, the
// order rules (a value option takes the next word, --dir acts at once,
// --version stops) and the usage text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "runtime/net/local_interfaces.h"
#include "server/command_line.h"
#include "server/settings.h"
#include "tests/server/server_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class command_line : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset()
    {
        program_name.clear();
        http_dir = str("html/");
        server_dir.clear();
        run_as_daemon = true;
        slow_file_system = false;
        ipv4_enabled = true;
        ipv6_enabled = true;
        settings_file = str("pbx.xml");
    }

    parse_outcome parse(std::vector<std::string> words)
    {
        words.insert(words.begin(), "./vantrel");
        std::vector<const char*> argv;
        for (const std::string& word : words) argv.push_back(word.c_str());
        options = start_options();
        bad_word.clear();
        return parse_command_line(int(argv.size()), argv.data(), options, bad_word);
    }

    start_options options;
    str bad_word;
};

}  // namespace

TEST_F(command_line, values_and_switches_set_their_targets)
{
    ASSERT_EQ(parse({"--http-port", "8080", "--https-port", " +8443", "--ldap-port", "x", "--log", "3",
                     "--config", "other.xml", "--pidfile", "run.pid", "--flash", "--core", "--no-daemon",
                     "--ipv4", "TRUE", "--ipv6", "no"}),
              parse_outcome::start);
    EXPECT_EQ(program_name, str("./vantrel"));
    EXPECT_EQ(options.http_port, 8080);
    EXPECT_EQ(options.https_port, 8443);
    EXPECT_EQ(options.ldap_port, 0);
    EXPECT_EQ(options.log_level, 3);
    EXPECT_EQ(settings_file, str("other.xml"));
    EXPECT_TRUE(options.pid_file_given);
    EXPECT_EQ(options.pid_file, str("run.pid"));
    EXPECT_TRUE(slow_file_system);
    EXPECT_TRUE(options.core_wanted);
    EXPECT_FALSE(run_as_daemon);
    EXPECT_TRUE(ipv4_enabled);
    EXPECT_FALSE(ipv6_enabled);

    ASSERT_EQ(parse({}), parse_outcome::start);
    EXPECT_EQ(options.log_level, -1);
    EXPECT_FALSE(options.pid_file_given);
    ASSERT_EQ(parse({"--log", "-2", "--ipv6", "True", "--log", "4"}), parse_outcome::start);
    EXPECT_EQ(options.log_level, 4);
    EXPECT_TRUE(ipv6_enabled);
}

TEST_F(command_line, folders_get_their_separator)
{
    const struct {
        const char* option;
        const char* value;
        const str* target;
        const char* expected;
    } cases[] = {
        {"--http-dir", "web", &http_dir, "web/"},
        {"--http-dir", "web/", &http_dir, "web/"},
        {"--http-dir", "c:\\web", &http_dir, "c:\\web\\"},
        {"--http-dir", "c:\\web/", &http_dir, "c:\\web/"},
        {"--http-dir", "", &http_dir, "/"},
        {"--serverdir", "srv", &server_dir, "srv/"},
        {"--serverdir", "srv/", &server_dir, "srv/"},
        {"--serverdir", "c:\\srv", &server_dir, "c:\\srv/"},
        {"--serverdir", "", &server_dir, "/"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(parse({c.option, c.value}), parse_outcome::start);
        EXPECT_EQ(*c.target, str(c.expected)) << c.option << " " << c.value;
    }
    // The word after the folder is read as the next option.
    ASSERT_EQ(parse({"--serverdir", "srv", "--no-daemon"}), parse_outcome::start);
    EXPECT_EQ(server_dir, str("srv/"));
    EXPECT_FALSE(run_as_daemon);
}

TEST_F(command_line, a_value_option_takes_the_next_word_whatever_it_is)
{
    ASSERT_EQ(parse({"--config", "--no-daemon"}), parse_outcome::start);
    EXPECT_EQ(settings_file, str("--no-daemon"));
    EXPECT_TRUE(run_as_daemon);
}

TEST_F(command_line, unknown_words_and_missing_values_are_errors)
{
    const struct {
        std::vector<std::string> words;
        const char* bad;
    } cases[] = {
        {{"--http-port"}, "--http-port"},
        {{"--no-daemon", "--dir"}, "--dir"},
        {{"--default", "file.xml"}, "--default"},
        {{"--NO-DAEMON"}, "--NO-DAEMON"},
        {{"--no-daemon", "extra"}, "extra"},
        {{"-v"}, "-v"},
        {{"--version=1"}, "--version=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.words), parse_outcome::error) << c.bad;
        EXPECT_EQ(bad_word, str(c.bad));
    }
}

TEST_F(command_line, version_stops_after_the_options_before_it)
{
    ASSERT_EQ(parse({"--no-daemon", "--version", "--bogus"}), parse_outcome::version);
    EXPECT_FALSE(run_as_daemon);
    EXPECT_EQ(parse({"--bogus", "--version"}), parse_outcome::error);
}

TEST_F(command_line, dir_changes_the_working_directory_at_once)
{
    working_folder folder;
    std::filesystem::create_directories(folder.folder / "a/b");
    ASSERT_EQ(parse({"--dir", "a", "--dir", "b", "--dir", ""}), parse_outcome::start);
    EXPECT_EQ(std::filesystem::current_path(), folder.folder / "a/b");
    EXPECT_TRUE(options.unreachable_directory.empty());
    ASSERT_EQ(parse({"--dir", "missing", "--version"}), parse_outcome::version);
    EXPECT_EQ(std::filesystem::current_path(), folder.folder / "a/b");
    EXPECT_EQ(options.unreachable_directory, str("missing"));
}

TEST_F(command_line, usage_lists_every_option_on_crlf_lines)
{
    const std::string usage = text_of(usage_text());
    const std::string head = "usage: vantrel\r\n--no-daemon: Do not detach from tty\r\n--dir <dir>: Set root directory\r\n";
    EXPECT_EQ(usage.substr(0, head.size()), head);
    const std::string tail = "--pidfile <f>: Write PID to file f\r\n";
    EXPECT_EQ(usage.substr(usage.size() - tail.size()), tail);
    size_t lines = 0;
    for (size_t at = usage.find("\r\n"); at != std::string::npos; at = usage.find("\r\n", at + 2)) lines++;
    EXPECT_EQ(lines, 15u);
}

}  // namespace VANTREL_TEST_FILE_ID
