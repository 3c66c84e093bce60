// The start-up order of the server process, run on the main thread alone
// before any other thread exists (so every named mutex is still inert), and
// the configuration load that a restart and a standby's take-over repeat.
#include "server/startup.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/string/file_helpers.h"
#include "core/string/str.h"
#include "crypto/md5.h"
#include "crypto/tls/tls_session_cache.h"
#include "crypto/x509/certificate_store.h"
#include "crypto/x509/trust_store.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/log/syslog.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/udp_socket.h"
#include "runtime/settings/failover_state.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/account_upkeep.h"
#include "server/boundary_check.h"
#include "server/command_line.h"
#include "server/database_upgrade.h"
#include "server/dhcp_discovery.h"
#include "server/directory_lock.h"
#include "server/failover_config.h"
#include "server/private_file.h"
#include "server/random_credentials.h"
#include "server/registration_check.h"
#include "server/restore_restart.h"
#include "server/run_server.h"
#include "server/settings.h"
#include "server/snmp_agent.h"
#include "server/sntp_server.h"
#include "server/statistics.h"
#include "server/stop_signals.h"
#include "server/thread_level.h"

rtimestamp start_time;
const char* const admin_password_file = "admin_password.txt";
config_load_duties config_load_hooks;
VANTREL_BOUNDARY(config_load_hooks, read_web_files, tables_loaded)

namespace {

constexpr int working_directory_room = 1024;

// The order in which the configuration load sets the category levels.
const int log_level_order[] = {
    log_category::GENERAL, log_category::SIP,       log_category::MEDIA,     log_category::LYNC,
    log_category::DNS,     log_category::BILL,      log_category::APP,       log_category::EMAIL,
    log_category::WEBSERVER, log_category::WEBCLIENT, log_category::REGISTER, log_category::SNMP,
    log_category::LDAP,    log_category::CONFIG,    log_category::TRUNK,     log_category::SOAP,
    log_category::PROV,    log_category::PSTN,      log_category::TLS,
};

void log_general(int level, const str& text)
{
    if (log_enabled(log_category::GENERAL, level)) log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

// A datagram socket on the IPv6 any address tells whether the host does IPv6
// at all; without it every IPv6 socket stays closed.
void probe_ipv6()
{
    udp probe;
    ipv6_enabled = probe.bind(0, str(static_cast<unsigned char>(0), 16), false);
    probe.close();
}

void apply_log_settings()
{
    set_log_file(registry_value(setting::log_filename));
    set_log_length(registry_value(setting::log_length).to_int());
    for (int category : log_level_order)
        if (const std::optional<setting> level = log_level_setting(category))
            set_log_level(category, registry_value(*level));
    set_log_level(log_category::PACKETS, str("5"));
    set_syslog_server(registry_value(setting::syslog_server_ip));
    if (!run_as_daemon) set_log_to_stderr(true);
}

str working_directory()
{
    char buffer[working_directory_room];
    if (!getcwd(buffer, sizeof buffer)) return str();
    return str(buffer);
}

str admin_password_path()
{
    return working_directory() + "/" + admin_password_file;
}

// Web connections, and later two media sockets per call, need many more
// descriptors than the usual soft limit of 1024; the hard limit is the bound.
void raise_descriptor_limit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

void daemonize(const str* pid_file)
{
    std::fflush(nullptr);
    // Descriptors 0 to 2 stay open on /dev/null: a socket or file opened
    // later must never become "standard error" and receive stray writes.
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        for (int fd = 0; fd <= 2; fd++) dup2(null_fd, fd);
        if (null_fd > 2) close(null_fd);
    }
    const pid_t child = fork();
    if (child < 0) _exit(2);
    if (child == 0) return;
    if (pid_file) {
        const str path = *pid_file + nul_str;
        const int fd = open(path.get_chars(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) {
            const str digits(int(child), 1);
            if (write(fd, digits.get_bytes(), size_t(digits.length())) < 0) {
                // Nothing to report to: the standard streams are gone.
            }
            close(fd);
        }
    }
    _exit(0);
}

void enable_core()
{
    rlimit limit;
    if (getrlimit(RLIMIT_CORE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_CORE, &limit);
    }
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

bool ensure_admin_password()
{
    if (!registry_value(setting::pw_pass).empty()) return false;
    const str password = random_password();
    const str text = str::sprintf("user: %s\npassword: %s\n", str::make_arg(registry_value(setting::pw_user)),
                                  str::make_arg(password));
    if (failover_enabled() && failover_is_standby()) {
        // A standby that only watches writes no file. Its password stays
        // random and unknown until the takeover loads the settings again,
        // which gives the file the primary's password or makes one then.
        log_general(1, str("The standby keeps a random administrator password until it takes over"));
    } else if (!write_private_file(text, str(admin_password_file)))
        log_general(0, str::sprintf("Could not write the administrator password to %s",
                                    str::make_arg(admin_password_path())));
    // Every login compares the MD5 of what was typed with the setting, so
    // the setting keeps the MD5 and the password itself stays only in the
    // file. Even when the file could not be written, an empty password is
    // worse than one that must be reset in the settings file.
    ctrl_write_registry(setting::pw_pass, md5_hex(password), true);
    return true;
}

void load_config()
{
    init_registry();
    init_tables();
    apply_log_settings();
    if (config_load_hooks.read_web_files) config_load_hooks.read_web_files();
    drop_all_calls();
    ensure_admin_password();
    upgrade_database();
    check_registrations();
    if (config_load_hooks.tables_loaded) config_load_hooks.tables_loaded();
    // After the tables are loaded: the accounts are known then, and the
    // schedule of placed calls has been rebuilt from the wake-up times.
    if (account_upkeep_hooks.rearm_scheduled_conferences) account_upkeep_hooks.rearm_scheduled_conferences();
}

void start_server(const start_options& options)
{
    // Before detaching, so that the command that starts a second server
    // fails with the reason.
    int holder = 0;
    if (!lock_working_directory(holder)) {
        const str cwd = working_directory();
        std::fprintf(stderr, "Another server (process %d) is running on the working directory %s\n", holder,
                     (cwd + nul_str).get_chars());
        std::exit(1);
    }
    if (run_as_daemon) {
        daemonize(options.pid_file_given ? &options.pid_file : nullptr);
        record_directory_lock_holder();
    } else {
        std::fputs("Starting up\n", stderr);
    }
    open_syslog();
    write_syslog(str("Starting up"));
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    install_stop_signals(wake_run_server);
    if (options.core_wanted) enable_core();
    raise_descriptor_limit();
    if (ipv6_enabled) probe_ipv6();

    logging_active = true;
    if (!options.unreachable_directory.empty()) {
        const str text = str::sprintf("Could not change directory to %s", str::make_arg(options.unreachable_directory));
        if (!run_as_daemon) std::fprintf(stderr, "%s\n", (text + nul_str).get_chars());
        log_general(0, text);
    }
    // The configuration steps are the control half's work: they run under its
    // mutex, which is inert until the threads start and is given back before
    // run_server starts them.
    mutex_guard control(ctrl_run_mutex);
    // Trusted CA files of the "certs" folder come before the failover file
    // and the settings.
    load_root_certificates();
    read_failover_config();
    // The thread-level setting, read with the settings, also sets the debug
    // level of the TLS session cache's mutex.
    tls_session_mutex = &tls_mutex;
    load_config();
    if (options.log_level >= 0)
        for (int category = 0; category < log_category::count; category++)
            set_log_level(category, str(options.log_level, 1));
    const struct {
        int port;
        setting which;
    } ports[] = {
        {options.http_port, setting::ip_http_port},
        {options.https_port, setting::ip_https_port},
        {options.ldap_port, setting::ip_ldap_port},
    };
    for (const auto& port : ports)
        if (port.port != 0) ctrl_write_setting(port.which, str(port.port, 1));
    log_general(1, str::sprintf("Starting up version %S", str::make_arg(vantrel_version)));
    // A built feature that is not registered at its boundary would be
    // skipped silently at its first use; better not to start at all.
    if (options.check_boundaries && !log_boundary_report(check_boundaries())) {
        const str text("The server does not start: a boundary of a built feature is empty");
        if (!run_as_daemon) std::fprintf(stderr, "%s\n", (text + nul_str).get_chars());
        log_general(0, text);
        flush_log(1000);
        std::exit(1);
    }

    init_ip();
    if (file_exists(str(admin_password_file)))
        log_general(0, str::sprintf("The administrator password is in %s", str::make_arg(admin_password_path())));
    // The own certificate that the TLS listeners present (made at the first
    // start), and the TLS engine behind them.
    certificate_store::init();
    install_trust_store();
    announce_registry();
    update_display_numbers();
    log_scheduler_precision();
    const str cwd = working_directory() + nul_str;
    log_general(1, str::sprintf("Working Directory is %S", str::make_arg(cwd.get_chars())));
    start_time = rtimestamp::now();
    control.unlock();
    run_server();
}
