// Ended legs through the call record writer, driven as the server's main
// loop drives it, for the call record bench (bench/cdr_records.sh):
//   cdr_load FOLDER COUNT DESTINATIONS [SINK-FILE LINES]...
// makes a domain with extension 40 and trunk "Carrier" in FOLDER (the
// working directory: tables, record files), then ends COUNT answered
// outside legs of 40 over the trunk: each leg's call object and leg rows are
// written, write_leg_cdr runs, the rows go, and one cycle of the main loop
// serves the clients. DESTINATIONS is the installation's record destination
// list; the word "store" instead appends the same "cdrt" and "cdre" rows to
// the table store directly (the ceiling). Afterwards the loop runs until each
// SINK-FILE holds at least LINES lines (the receivers' own logs), at most 60 s.
// Prints the legs per second of the legs alone and with the drain.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "bench/main_loop_bench_util.h"
#include "clients/email_sending.h"
#include "clients/http_client.h"
#include "clients/plain_sender.h"
#include "clients/smtp_client.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_setup.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_setup.h"
#include "pbx/cdr/leg_record.h"
#include "runtime/clock/timestamp.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/run_server.h"
#include "server/settings.h"

namespace {

long lines_in(const std::string& path)
{
    std::ifstream in(path);
    long lines = 0;
    for (std::string line; std::getline(in, line);) lines++;
    return lines;
}

const char* const quality_report =
    "VQSessionReport: CallTerm\r\nLocalMetrics:\r\nQualityEst:MOSLQ=4.1 MOSCQ=4.2\r\n"
    "RemoteMetrics:\r\nQualityEst:MOSLQ=3.9 MOSCQ=4.0\r\n";

// The rows the record writer adds for such a leg, appended directly; false
// when a row file could not be written (a figure without them means nothing).
bool append_rows(int domain, int extension, int trunk, const str& key, const str& from, const str& to,
                 const str& start, const str& connect, const str& end) REQUIRES(ctrl_run_mutex)
{
    const int trunk_row = cdrt.add(false);
    for (const auto& [column, value] : std::vector<std::pair<cdrt_col, str>>{{cdrt_col::cid, key},
                                                                             {cdrt_col::o, str("O")},
                                                                             {cdrt_col::f, from},
                                                                             {cdrt_col::t, to},
                                                                             {cdrt_col::r, str("4155550123")},
                                                                             {cdrt_col::l, str("40")},
                                                                             {cdrt_col::i, str(trunk, 1)},
                                                                             {cdrt_col::d, str(domain, 1)},
                                                                             {cdrt_col::s, start},
                                                                             {cdrt_col::c, connect},
                                                                             {cdrt_col::e, end},
                                                                             {cdrt_col::p, str("udp:127.0.0.2:5080")},
                                                                             {cdrt_col::vq, str(quality_report)},
                                                                             {cdrt_col::y, str("extcall")},
                                                                             {cdrt_col::tc, str("PCMU/8000")},
                                                                             {cdrt_col::mos, str("41")}})
        cdrt.set(trunk_row, column, value, false);
    if (!cdrt.write_row(trunk_row, true)) return false;
    const int extension_row = cdre.add(false);
    for (const auto& [column, value] : std::vector<std::pair<cdre_col, str>>{{cdre_col::cid, key},
                                                                             {cdre_col::i, key},
                                                                             {cdre_col::o, str("I")},
                                                                             {cdre_col::f, from},
                                                                             {cdre_col::t, to},
                                                                             {cdre_col::d, str(domain, 1)},
                                                                             {cdre_col::s, start},
                                                                             {cdre_col::c, connect},
                                                                             {cdre_col::e, end},
                                                                             {cdre_col::p, str("udp:127.0.0.1:5072")},
                                                                             {cdre_col::u, str(extension, 1)},
                                                                             {cdre_col::r, to},
                                                                             {cdre_col::vq, str(quality_report)},
                                                                             {cdre_col::y, str("extcall")},
                                                                             {cdre_col::ct, str("d")},
                                                                             {cdre_col::xc, str("PCMU/8000")}})
        cdre.set(extension_row, column, value, false);
    return cdre.write_row(extension_row, true);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || (argc - 4) % 2 != 0) {
        std::fprintf(stderr, "usage: cdr_load FOLDER COUNT DESTINATIONS [SINK-FILE LINES]...\n");
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    std::filesystem::current_path(argv[1]);
    const long count = std::atol(argv[2]);
    const std::string destinations = argv[3];
    const bool store_only = destinations == "store";
    mutex_guard guard(ctrl_run_mutex);
    settings_file = str("pbx.xml");
    init_registry();
    init_tables();
    declare_large_tables();
    ctrl_write_setting(setting::max_web_requests, str("5000"));
    ctrl_write_setting(setting::email_smtp, str("127.0.0.1:2525"));
    ctrl_write_setting(setting::smtp_starttls, str("false"));
    ctrl_write_setting(setting::email_from, str("PBX <pbx@example.test>"));
    if (!store_only) ctrl_write_setting(setting::soap_cdr_adr, str(destinations.c_str()));
    run_server_hooks.watch_clients = []() REQUIRES(ctrl_run_mutex) {
        watch_web_clients();
        watch_plain_clients();
        watch_email_clients();
    };
    run_server_hooks.serve_clients = []() REQUIRES(ctrl_run_mutex) {
        serve_web_clients();
        serve_plain_clients();
        serve_email_clients();
    };

    create_domain(std::list<str>{str("bench.example")});
    const int domain = find_domain_exact(str("bench.example"));
    account_requester admin;
    admin.level = account_requester::rights::system_admin;
    admin.variables[str("domain")] = str(domain, 1);
    const int extension = setup_account(admin, std::list<str>{str("40")}, str("extensions"));
    users.set(extension, users_col::id, str(extensions.add(false), 1), true);
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::name, str("Carrier"), true);

    const str from("\"Anna Berg\" <sip:40@bench.example>");
    const str to("<sip:914155550123@bench.example>");
    const auto started = std::chrono::steady_clock::now();
    for (long i = 0; i < count; i++) {
        const atimestamp now = atimestamp::now();
        const str start = atimestamp(now).add_seconds(-65).get_string();
        const str connect = atimestamp(now).add_seconds(-60).get_string();
        const str key = str::sprintf("bench-%d@127.0.0.1", str::make_arg(int(i)));
        if (store_only) {
            if (!append_rows(domain, extension, trunk, key, from, to, start, connect, now.get_string())) {
                std::fprintf(stderr, "a record could not be written\n");
                return 1;
            }
        } else {
            const int object = cobjs.add(false);
            for (const auto& [column, value] :
                 std::vector<std::pair<cobjs_col, str>>{{cobjs_col::id, key},
                                                        {cobjs_col::from, from},
                                                        {cobjs_col::to, to},
                                                        {cobjs_col::domain, str(domain, 1)},
                                                        {cobjs_col::type, str("extcall")},
                                                        {cobjs_col::iu, str(extension, 1)}})
                cobjs.set(object, column, value, false);
            // The caller's leg and the carrier's leg, as an outside call has.
            for (bool inbound : {true, false}) {
                const int leg = legs.add(false);
                for (const auto& [column, value] : std::vector<std::pair<legs_col, str>>{
                         {legs_col::ref, str(object, 1)},
                         {legs_col::cid, key},
                         {legs_col::inbound, str(inbound ? "true" : "")},
                         {legs_col::start, start},
                         {legs_col::connect, connect},
                         {legs_col::cu, str(extension, 1)},
                         {legs_col::cr, str("4155550123")},
                         {legs_col::cl, str("40")},
                         {legs_col::source, str(inbound ? "udp:127.0.0.1:5072" : "udp:127.0.0.2:5080")},
                         {legs_col::stat, str(quality_report)},
                         {legs_col::codec, str("PCMU/8000")}})
                    legs.set(leg, column, value, false);
                if (inbound)
                    legs.set(leg, legs_col::ext, str(extension, 1), false);
                else
                    legs.set(leg, legs_col::trunk, str(trunk, 1), false);
                write_leg_cdr(object, leg);
                legs.remove(leg);
            }
            cobjs.remove(object);
        }
        run_server_cycle(0);
        run_due_timers();
    }
    const double legs_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto drained = [&] {
        for (int i = 4; i + 1 < argc; i += 2)
            if (lines_in(argv[i]) < std::atol(argv[i + 1])) return false;
        return true;
    };
    while (!drained() && std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        run_server_cycle(10);
        run_due_timers();
    }
    const double total_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long legs_ended = 2 * count;
    std::printf("%s: %ld legs, %.2f s writing (%.0f legs/s), %.2f s with the receivers' drain (%.0f legs/s)%s\n",
                store_only ? "store" : destinations.empty() ? "(no destination)" : destinations.c_str(), legs_ended,
                legs_seconds, double(legs_ended) / legs_seconds, total_seconds, double(legs_ended) / total_seconds,
                drained() ? "" : ", NOT DRAINED");
    for (int i = 4; i + 1 < argc; i += 2)
        if (lines_in(argv[i]) < std::atol(argv[i + 1]))
            std::printf("  %s: %ld lines of %s\n", argv[i], lines_in(argv[i]), argv[i + 1]);
    return drained() ? 0 : 1;
}
