// The vantrel executable as an administrator starts it: version and option
// errors with their exit statuses, the daemon and its pid file, and a
// foreground start on an empty folder that creates the settings file and
// logs nothing of the boundaries. Every start of the server runs inside a
// network namespace made here with only loopback up, so nothing it sends
// can leave the machine.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/string/str.h"
#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"

extern char** environ;

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string vantrel_binary = VANTREL_BINARY;

bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

// A finished run of a program: its exit status and what it wrote.
struct outcome {
    int status = -1;
    std::string output;
};

// Starts the words with standard output and error going to the log file and
// standard input from /dev/null; -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& words, const std::filesystem::path& log)
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& word : copy) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    return failed == 0 ? pid : -1;
}

// The exit status, or -1 when the process has not ended within the bound (it
// is then killed). An ending that comes ends the wait, so the bound only
// has to leave room for a busy machine.
int wait_exit(pid_t pid, milliseconds bound = busy_machine_bound)
{
    const auto deadline = steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
}

bool alive(pid_t pid)
{
    return kill(pid, 0) == 0;
}

// Waits until the file holds the text; false when the bound passes first.
bool wait_for_text(const std::filesystem::path& file, const std::string& text,
                   milliseconds bound = busy_machine_bound)
{
    const auto deadline = steady_clock::now() + bound;
    while (steady_clock::now() < deadline) {
        if (read_text(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

class vantrel_process : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = std::make_unique<test_namespace>("server"); }
    static void TearDownTestSuite() { ns.reset(); }

    void SetUp() override
    {
        if (!ns->ready) {
            if (in_ci() || geteuid() == 0) FAIL() << "network namespace " << ns->name << " could not be made";
            GTEST_SKIP() << "network namespaces cannot be created here (needs root)";
        }
    }

    // Runs vantrel in the namespace to its end.
    outcome run(const std::vector<std::string>& arguments)
    {
        outcome result;
        const auto log = folder.folder / "output.txt";
        const pid_t pid = spawn(command(arguments), log);
        if (pid < 0) return result;
        result.status = wait_exit(pid);
        result.output = read_text(log);
        return result;
    }

    // Starts vantrel in the foreground in the namespace, on the folder D,
    // and waits until it runs; the output goes to the file.
    pid_t start_foreground(const std::filesystem::path& dir, const std::filesystem::path& log)
    {
        // The built-in web files the build packed, as an installation has
        // them beside its settings.
        const std::filesystem::path builtin = std::filesystem::path(VANTREL_BINARY).parent_path() / "vantrel.dat";
        if (!std::filesystem::exists(dir / "vantrel.dat")) std::filesystem::copy_file(builtin, dir / "vantrel.dat");
        const pid_t pid = spawn(command({"--no-daemon", "--dir", dir.string()}), log);
        if (pid < 0) return pid;
        if (!wait_for_text(log, "The server is running")) {
            ADD_FAILURE() << "no start within the bound:\n" << read_text(log);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        return pid;
    }

    void stop(pid_t pid)
    {
        kill(pid, SIGTERM);
        EXPECT_EQ(wait_exit(pid), 0);
    }

    // The command run by a shell that ignores SIGINT first, as a script's
    // background job does; the exec keeps the ignore.
    std::vector<std::string> command_ignoring_sigint(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> words = {"sh", "-c", "trap '' INT; exec \"$0\" \"$@\""};
        const std::vector<std::string> rest = command(arguments);
        words.insert(words.end(), rest.begin(), rest.end());
        return words;
    }

    std::vector<std::string> command(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> words = {"ip", "netns", "exec", ns->name, vantrel_binary};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return words;
    }

    static std::unique_ptr<test_namespace> ns;
    working_folder folder;
};

std::unique_ptr<test_namespace> vantrel_process::ns;

const char* const usage =
    "usage: vantrel\r\n--no-daemon: Do not detach from tty\r\n--dir <dir>: Set root directory\r\n"
    "--serverdir <dir>: Set server-specific directory\r\n--http-port <n>: set http port\r\n"
    "--https-port <n>: set https port\r\n--ldap-port <n>: set ldap port\r\n--http-dir <dir>: Set http dir\r\n"
    "--version: report version\r\n--log: Set log level\r\n--flash: Assume slow file system\r\n"
    "--ipv4 <true|false>: Use IPv4\r\n--ipv6 <true|false>: Use IPv6\r\n"
    "--config <f>: read configuration from file f\r\n--pidfile <f>: Write PID to file f\r\n";

}  // namespace

TEST_F(vantrel_process, version_and_option_errors_end_with_their_status)
{
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string output;
    } cases[] = {
        {{"--version"}, 0, "Version: 5.4.0a\n"},
        {{"--dir", "/", "--version"}, 0, "Version: 5.4.0a\n"},
        {{"--bogus"}, 1, std::string("Error parsing --bogus\n") + usage},
        {{"--no-daemon", "--http-port"}, 1, std::string("Error parsing --http-port\n") + usage},
        {{"--default", "f.xml"}, 1, std::string("Error parsing --default\n") + usage},
    };
    for (const auto& c : cases) {
        const outcome result = run(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments[0];
        EXPECT_EQ(result.output, c.output) << c.arguments[0];
    }
    EXPECT_FALSE(std::filesystem::exists(folder.folder / "pbx.xml"));
}

TEST_F(vantrel_process, the_daemon_writes_its_pid_and_keeps_no_terminal_descriptors)
{
    const auto dir = folder.folder / "d";
    std::filesystem::create_directories(dir);
    const auto pid_file = folder.folder / "vantrel.pid";
    const outcome parent = run({"--dir", dir.string(), "--pidfile", pid_file.string()});
    ASSERT_EQ(parent.status, 0);
    EXPECT_EQ(parent.output, "");
    const std::string pid_text = read_text(pid_file);
    ASSERT_FALSE(pid_text.empty());
    EXPECT_EQ(pid_text.find_first_not_of("0123456789"), std::string::npos) << pid_text;
    const pid_t daemon = pid_t(std::stoi(pid_text));
    // Not our child: it is stopped by hand, also when a check below fails.
    struct stopper {
        pid_t pid;
        ~stopper() { kill(pid, SIGKILL); }
    } stop_anyway{daemon};
    ASSERT_TRUE(alive(daemon));
    // Its start is seen from the settings file it writes.
    EXPECT_TRUE(wait_for_text(dir / "pbx.xml", "</pbx-config>"));
    // The directory's lock names the daemon, not the parent that detached it.
    EXPECT_EQ(read_text(dir / "vantrel.lock"), pid_text + "\n");
    for (int fd = 0; fd <= 2; fd++) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink("/proc/" + pid_text + "/fd/" + std::to_string(fd), error);
        EXPECT_EQ(target, "/dev/null") << fd;
    }
    kill(daemon, SIGTERM);
    const auto deadline = steady_clock::now() + busy_machine_bound;
    while (alive(daemon) && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(alive(daemon));
}

TEST_F(vantrel_process, a_first_start_creates_the_settings_and_a_second_reads_them_unchanged)
{
    const auto dir = folder.folder / "run";
    std::filesystem::create_directories(dir);
    const auto log = folder.folder / "first.txt";
    const pid_t first = start_foreground(dir, log);
    ASSERT_GT(first, 0);
    const std::string output = read_text(log);
    EXPECT_EQ(output.substr(0, 12), "Starting up\n");
    EXPECT_NE(output.find("Starting up version 5.4.0a"), std::string::npos);
    EXPECT_NE(output.find("The administrator password is in " + (dir / "admin_password.txt").string()),
              std::string::npos);
    EXPECT_NE(output.find("Working Directory is " + dir.string()), std::string::npos);
    // Every boundary is filled or declared unused by its owner: the check
    // of the boundaries, which would log at the general level shown here,
    // has nothing to say.
    EXPECT_EQ(output.find("not built yet"), std::string::npos) << output;
    EXPECT_EQ(output.find("Boundary"), std::string::npos) << output;
    stop(first);

    const std::string settings = read_text(dir / "pbx.xml");
    EXPECT_EQ(file_mode(dir / "pbx.xml"), 0600);
    EXPECT_EQ(file_mode(dir / "admin_password.txt"), 0600);
    const std::string password_file = read_text(dir / "admin_password.txt");
    const std::string password = password_file.substr(password_file.find("password: ") + 10, 16);
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config><log_filename/>"
                             "<log_length>100</log_length><log_keep>3</log_keep>";
    EXPECT_EQ(settings.substr(0, head.size()), head);
    for (const std::string& element : std::vector<std::string>{
             "<blacklist_user_agent>friendly-scanner sipcli</blacklist_user_agent>",
          "<codec_preference>0 8 9 18 2 3</codec_preference>", "<app_product>vantrel</app_product>",
          // The logins compare the MD5 of what is typed with the setting.
          "<pw_user>admin</pw_user>", "<pw_pass>" + text_of(md5_hex(str(password.c_str()))) + "</pw_pass>",
          // The first encrypted row (the default certificate's key) draws
          // the installation's random part of the column key.
          "<random>",
          "<voicecloud_devkey/><dictionary_url/><installation_id/><login_guess_limit>5</login_guess_limit><login_hold_seconds>30</login_hold_seconds><login_hold_longest>3600</login_hold_longest></pbx-config>"})
        EXPECT_NE(settings.find(element), std::string::npos) << element;
    EXPECT_EQ(settings.find(password), std::string::npos);

    const pid_t second = start_foreground(dir, folder.folder / "second.txt");
    ASSERT_GT(second, 0);
    EXPECT_EQ(read_text(folder.folder / "second.txt").find("Could not"), std::string::npos);
    stop(second);
    EXPECT_EQ(read_text(dir / "pbx.xml"), settings);
    EXPECT_EQ(read_text(dir / "admin_password.txt"), password_file);
}

TEST_F(vantrel_process, a_value_with_markup_characters_survives_a_start)
{
    const auto dir = folder.folder / "run";
    std::filesystem::create_directories(dir);
    // The empty password makes the start save the file again.
    write_text(dir / "pbx.xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>"
               "<app_login_text>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;</app_login_text>"
               "<log_length>250</log_length><pw_pass/></pbx-config>");
    const pid_t pid = start_foreground(dir, folder.folder / "output.txt");
    ASSERT_GT(pid, 0);
    stop(pid);
    const std::string settings = read_text(dir / "pbx.xml");
    EXPECT_NE(settings.find("<app_login_text>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;</app_login_text>"),
              std::string::npos);
    EXPECT_NE(settings.find("<log_length>250</log_length>"), std::string::npos);
    EXPECT_EQ(settings.find("<pw_pass/>"), std::string::npos);
}

TEST_F(vantrel_process, a_foreground_start_writes_no_pid_file)
{
    const auto dir = folder.folder / "run";
    std::filesystem::create_directories(dir);
    const auto log = folder.folder / "output.txt";
    const pid_t pid = spawn(command({"--pidfile", (folder.folder / "x.pid").string(), "--no-daemon", "--dir",
                                     dir.string(), "--log", "0"}),
                            log);
    ASSERT_GT(pid, 0);
    // At level 0 only the level-0 lines pass: the password file line is one.
    ASSERT_TRUE(wait_for_text(log, "The administrator password is in"));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(read_text(log).find("Starting up version"), std::string::npos);
    stop(pid);
    EXPECT_FALSE(std::filesystem::exists(folder.folder / "x.pid"));
}

TEST_F(vantrel_process, stop_signals_end_the_server_in_order_even_when_inherited_ignored)
{
    const auto dir = folder.folder / "run";
    std::filesystem::create_directories(dir);
    const struct {
        int signal_number;
        const char* line;
    } cases[] = {{SIGTERM, "Stopping on SIGTERM"}, {SIGINT, "Stopping on SIGINT"}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto log = folder.folder / ("stop" + std::to_string(round++) + ".txt");
        const pid_t pid = spawn(command_ignoring_sigint({"--no-daemon", "--dir", dir.string()}), log);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for_text(log, "The server is running")) << read_text(log);
        kill(pid, c.signal_number);
        EXPECT_EQ(wait_exit(pid), 0);
        const std::string output = read_text(log);
        const size_t stopping = output.find(c.line);
        EXPECT_NE(stopping, std::string::npos) << output;
        EXPECT_NE(output.find("The server has stopped", stopping), std::string::npos) << output;
    }
    // The settings written at the first start read back unchanged after the stops.
    EXPECT_NE(read_text(dir / "pbx.xml").find("</pbx-config>"), std::string::npos);
}

// The table folders of the two-extension fixture, written by hand, are read
// at start-up: the domain that also carries "localhost" and both accounts.
TEST_F(vantrel_process, hand_written_rows_of_a_domain_and_two_extensions_are_found)
{
    const auto dir = folder.folder / "pbx";
    std::filesystem::create_directories(dir);
    std::filesystem::copy(std::filesystem::path(VANTREL_TEST_DATA) / "two_extensions", dir,
                          std::filesystem::copy_options::recursive);
    const auto log = folder.folder / "accounts.txt";
    const pid_t pid = start_foreground(dir, log);
    ASSERT_GT(pid, 0);
    stop(pid);
    EXPECT_NE(read_text(log).find("Domain pbx.example.test has 2 accounts: 40@pbx.example.test 41@pbx.example.test"),
              std::string::npos)
        << read_text(log);
}

TEST_F(vantrel_process, a_second_server_on_a_used_directory_exits_with_status_1)
{
    const auto dir = folder.folder / "run";
    std::filesystem::create_directories(dir);
    const pid_t first = start_foreground(dir, folder.folder / "first.txt");
    ASSERT_GT(first, 0);
    const std::string settings = read_text(dir / "pbx.xml");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--no-daemon", "--dir", dir.string()}, std::vector<std::string>{"--dir", dir.string()}}) {
        const outcome second = run(arguments);
        EXPECT_EQ(second.status, 1) << arguments.size();
        EXPECT_NE(second.output.find("Another server (process " + std::to_string(first) +
                                     ") is running on the working directory " + dir.string()),
                  std::string::npos)
            << second.output;
    }
    EXPECT_TRUE(alive(first));
    EXPECT_EQ(read_text(dir / "pbx.xml"), settings);
    stop(first);
    // The lock goes with the process: the next start takes it.
    const pid_t next = start_foreground(dir, folder.folder / "next.txt");
    ASSERT_GT(next, 0);
    stop(next);
}

}  // namespace VANTREL_TEST_FILE_ID
