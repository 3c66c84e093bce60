// Certificate, archive and chart downloads of a session.
#include "web/pages/downloads.h"

#include <map>
#include <string>
#include <vector>

#include "admin/backup/configuration_backup.h"
#include "admin/backup/domain_export.h"
#include "core/text/query_string.h"
#include "crypto/x509/certificate.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/accounts/shown_usage.h"
#include "pbx/cdr/call_quality.h"
#include "runtime/locale/date_text.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/mutex.h"
#include "server/usage_charts.h"
#include "web/server/connection.h"
#include "web/server/fixed_paths.h"
#include "web/server/form_notices.h"
#include "web/server/login.h"
#include "web/server/router.h"
#include "web/server/session.h"
#include "web/server/shown_log.h"

namespace {

str parameter(const http_request& connection, const char* name)
{
    const auto found = connection.args.find(str(name));
    return found == connection.args.end() ? str() : found->second;
}

// The answer is complete: the request lets go of its session.
bool finish(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    connection.set_session(str());
    return true;
}

bool send_chart(http_request& connection, const str& image) REQUIRES(ctrl_run_mutex)
{
    connection.send_content(image, str("image/bmp"), str(), true);
    return finish(connection);
}

// A trunk's chart is for an administrator of the trunk's domain, whatever
// his level: the comparison with the connection's domain holds for all.
bool administers_trunk(http_request& connection, int trunk) REQUIRES(ctrl_run_mutex)
{
    return is_domain_admin_session(connection.session_id) &&
           connection.domain == trunks.get(trunk, trunks_col::domain).to_int();
}

// The usage an administrator's charts count: a domain hidden from him
// counts nothing there.
usage_reach shown_usage(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    return usage_reach_of(domain_reader(get_session(connection.session_id).role()));
}

bool send_certificate(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    const int row = parameter(connection, "id").to_int();
    if (row <= 0 || !certificates.exists(row)) return false;
    certificate chain;
    chain.read_pem(str("default"), certificates.get(row, certificates_col::public_), str());
    const str body = chain.get_body();
    if (body.empty()) return false;
    connection.send_content(body, str("application/x-x509-ca-cert"), str(), true);
    return finish(connection);
}

// A download asked by the Backup page's form that cannot be given: the
// browser goes back to that page, which says why with its tabs around it.
// Anything else (a script's GET, a stranger) keeps the bare answer with its
// status. False when the answer is still to be sent.
bool told_on_backup_page(http_request& connection, const routed_request& request, const str& reason)
    REQUIRES(ctrl_run_mutex)
{
    if (request.method != "POST" || !is_admin_session(connection.session_id)) return false;
    session& asking = get_session(connection.session_id);
    add_write_refusal(asking.variables, str(), reason);
    keep_form_notice(asking, str("reg_backup.htm"), nullptr, {});
    connection.send_see_other(str("/reg_backup.htm"));
    return true;
}

// The passphrase of an archive download comes only from the body of a POST
// of the backup page with the session's token: in a query it would reach
// proxies' logs and the browser's history. A GET gets the archive without
// secrets. False, with the answer sent, for a passphrase in the query, a
// POST without the session's token, or a repeated entry that differs.
bool archive_passphrase(http_request& connection, const routed_request& request, str& passphrase)
    REQUIRES(ctrl_run_mutex)
{
    passphrase.clear();
    std::map<str, str> query;
    parse_query_string(request.path.fields_from(1, '?'), query);
    if (query.count(str("passphrase")) != 0) {
        connection.send_error_page(str("400 Bad Request"), str("The passphrase is taken from the form only"), str());
        return false;
    }
    if (request.method != "POST") return true;
    // Without the session's token the form did not come from its page:
    // nothing is told on that page.
    if (!request_token_matches(connection, get_session(connection.session_id))) {
        connection.send_error_page(str("403 Forbidden"), str("The page has expired: load it again"), str());
        return false;
    }
    std::map<str, str> form;
    if (request.content_type == "application/x-www-form-urlencoded") parse_query_string(request.body, form);
    passphrase = form[str("passphrase")];
    const auto repeated = form.find(str("passphrase_repeat"));
    if (repeated != form.end() && repeated->second != passphrase) {
        passphrase.clear();
        if (!told_on_backup_page(connection, request,
                                 str("The two passphrases differ, so no backup was made: type the same one twice.")))
            connection.send_error_page(str("400 Bad Request"), str("The two passphrases differ"), str());
        return false;
    }
    return true;
}

bool send_configuration(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex)
{
    str passphrase;
    if (!archive_passphrase(connection, request, passphrase)) return finish(connection);
    backup_failure failure;
    // A system administrator's backup holds no domain the super
    // administrator hid from him.
    if (!backup_configuration(connection.page_parts, failure, passphrase, get_session(connection.session_id).role())) {
        // An archive that lacks a file is no backup: the administrator is
        // told rather than handed a partial one, and what to do about it.
        log_web(2, 0, str::sprintf("Backup failed: %s", str::make_arg(failure.file)));
        if (failure.size_limit > 0) {
            const str limit(std::to_string(failure.size_limit).c_str());
            const str why = str::sprintf("The backup was not made: it would be larger than the limit of %s bytes. "
                                         "Raise \"Largest configuration backup\" on the Settings page (Web), "
                                         "setting max_tar, or set it to 0 for no limit, then download the backup "
                                         "again.",
                                         str::make_arg(limit));
            if (!told_on_backup_page(connection, request, why))
                connection.send_error_page(str("507 Insufficient Storage"), str("The backup is larger than its limit"),
                                           why);
        } else {
            const str why = str::sprintf("The backup was not made: the file %s could not be read.",
                                         str::make_arg(failure.file));
            if (!told_on_backup_page(connection, request, why))
                connection.send_error_page(str("500 Internal Server Error"), str("The backup could not be made"), why);
        }
        return finish(connection);
    }
    connection.send_page(str("application/x-tar"), str());
    return finish(connection);
}

bool send_domain_archive(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex)
{
    str passphrase;
    if (!archive_passphrase(connection, request, passphrase)) return finish(connection);
    const str named = parameter(connection, "domain");
    const int domain = named.is_number() ? named.to_int() : find_domain_exact(named);
    // A domain the super administrator has hidden is no domain to the other
    // system administrators, here as in the domain list.
    const bool hidden = domain > 0 && domains.get(domain, domains_col::visible) == "false" &&
                        get_session(connection.session_id).type != session::super_admin;
    if (domain <= 0 || !domains.exists(domain) || hidden) {
        answer_file_not_found(connection);
        return finish(connection);
    }
    export_domain(domain, connection.page_parts, passphrase);
    connection.send_page(str("application/x-tar"), str());
    return finish(connection);
}

bool send_system_log(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    connection.page_parts.clear();
    connection.page_parts.push_back(
        system_log_text(domain_reader(get_session(connection.session_id).role()), get_system_timezone()));
    connection.send_page(str("text/plain; charset=utf-8"), str("log.txt"));
    return finish(connection);
}

bool send_calls_chart(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    const int trunk = get_session(connection.session_id).variable("trunk").to_int();
    if (trunk > 0 && trunks.exists(trunk)) {
        if (!administers_trunk(connection, trunk)) return false;
        return send_chart(connection, calls_graph(str(trunk, 1), shown_usage(connection)));
    }
    if (!is_admin_session(connection.session_id)) return false;
    return send_chart(connection, calls_graph(str(), shown_usage(connection)));
}

bool send_quality_chart(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    const session& current = get_session(connection.session_id);
    const int trunk = current.variable("trunk").to_int();
    const int account = current.variable("id").to_int();
    bool allowed = false;
    bool whole_system = false;
    if (trunk > 0 && trunks.exists(trunk))
        allowed = administers_trunk(connection, trunk);
    else if (account > 0 && is_extension(account))
        allowed = is_domain_admin_session(connection.session_id) && connection.domain == account_domain(account);
    else
        allowed = whole_system = is_admin_session(connection.session_id);
    if (!allowed) return false;
    // The system's graph counts the domains in his reach.
    if (whole_system && trunk == 0 && account == 0) return send_chart(connection, system_mos_graph_of(shown_usage(connection), true));
    return send_chart(connection, get_mos_graph(trunk, account, true));
}

}  // namespace

str system_log_text(const domain_reader& reader, const str& zone)
{
    const std::vector<log_domain::log_entry> entries = shown_log_entries(reader, 0);
    str text;
    const str blanks(" ");
    for (const log_domain::log_entry& entry : entries) {
        const str when = format_local_time(int64_t(entry.time.get_time()), zone);
        text += str::sprintf("[%d] %s/%s/%s %s: %s\r\n", str::make_arg(entry.level), str::make_arg(when.word(0, blanks)),
                             str::make_arg(when.word(1, blanks)), str::make_arg(when.word(2, blanks)),
                             str::make_arg(when.word(3, blanks)), str::make_arg(entry.text));
        if (!entry.tag.empty()) text += entry.tag + str("\r\n");
    }
    return text;
}

bool serve_download(http_request& connection, const routed_request& request)
{
    const str& url = request.url;
    if (url == "calls.bmp") return send_calls_chart(connection);
    if (url == "mos.bmp") return send_quality_chart(connection);
    if (!is_admin_session(connection.session_id)) return false;
    if (url == "certificate.cert") return send_certificate(connection);
    if (url == "pbx.tar") return send_configuration(connection, request);
    if (url == "log.txt") return send_system_log(connection);
    if (url == "domain.tar") return send_domain_archive(connection, request);
    if (url == "performance.bmp") return send_chart(connection, performance_graph());
    if (url == "registrations.bmp") return send_chart(connection, registrations_graph(shown_usage(connection)));
    if (url == "traffic.bmp") return send_chart(connection, traffic_graph(shown_usage(connection)));
    return false;
}
