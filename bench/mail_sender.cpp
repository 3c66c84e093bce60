// Drives the SMTP client as the server's main loop does, for the mail bench
// (bench/mail_smtp.sh):
//   mail_sender deliver COUNT SERVER
//     queues COUNT e-mails for SERVER and serves them until all are sent;
//   mail_sender wait COUNT SERVER READY-FILE SECONDS
//     queues COUNT e-mails while SERVER is down, samples the resident memory
//     for SECONDS while the client backs off, writes READY-FILE (the bench
//     then starts the sink) and serves until all are sent.
// Prints the e-mails per second, the sent and failed counts and the resident
// memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/main_loop_bench_util.h"
#include "clients/email_sending.h"
#include "clients/smtp_client.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/run_server.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The same text smtplib sends in the bench: a subject with the number and
// about 1 KiB of body in lines.
str body_text()
{
    std::string body;
    for (int line = 0; line < 14; line++) body += std::string(70, char('a' + line)) + "\r\n";
    return str(body.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: mail_sender deliver COUNT SERVER\n"
                             "       mail_sender wait COUNT SERVER READY-FILE SECONDS\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int count = std::atoi(argv[2]);
    mutex_guard guard(ctrl_run_mutex);
    ctrl_write_setting(setting::email_smtp, str(argv[3]));
    ctrl_write_setting(setting::smtp_starttls, str("false"));
    run_server_hooks.watch_clients = watch_email_clients;
    run_server_hooks.serve_clients = serve_email_clients;
    // The back-off of a dead server, shortened so the bench does not wait
    // ten minutes for the sink: 200 ms doubling up to 4 s.
    smtp_retry_pause_ms = 200;
    const str body = body_text();
    const long before = resident_kib();
    for (int n = 0; n < count; n++) {
        email_headers headers;
        set_email_header(str("Subject"), str::sprintf("Bench message %d", str::make_arg(n)), headers, true);
        set_email_header(str("Content-Type"), str("text/plain"), headers, true);
        send_email(0, str("<pbx-bench@example.test>"), str("<sink@example.test>"), body, headers);
    }
    const long queued = resident_kib();
    if (mode == "wait" && argc > 5) {
        const auto until = clock_type::now() + std::chrono::seconds(std::atoi(argv[5]));
        long low = queued;
        long high = queued;
        while (clock_type::now() < until) {
            run_server_cycle(50);
            run_due_timers();
            const long now = resident_kib();
            low = std::min(low, now);
            high = std::max(high, now);
        }
        std::printf("resident KiB while %d wait %s s for the sink: from %ld to %ld (queued at %ld)\n", count,
                    argv[5], low, high, queued);
        std::ofstream(argv[4]) << "ready\n";
    }
    const auto started = clock_type::now();
    const int failed_before = emails_failed();
    while (emails_sent() + emails_failed() - failed_before < count &&
           clock_type::now() - started < std::chrono::seconds(1800)) {
        run_server_cycle(10);
        run_due_timers();
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
    std::printf("ours: %d sent, %d failed in %.2f s: %.2f e-mails per second\n", emails_sent(), emails_failed(),
                seconds, double(emails_sent()) / seconds);
    std::printf("resident KiB: before %ld, queued %ld, after %ld\n", before, queued, resident_kib());
    return emails_sent() == count ? 0 : 1;
}
