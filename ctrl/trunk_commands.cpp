// Trunk command builders and the trunk status report.
#include "ctrl/trunk_commands.h"

#include "core/text/encoding.h"
#include "core/text/text_wrap.h"
#include "ctrl/admin_notices.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "server/link_messages.h"

str setup_trunk_command(const trunk_setup& values)
{
    return link_body(values);
}

bool send_setup_trunk(const trunk_setup& values)
{
    return link_send(values);
}

bool send_delete_trunk(const str& name)
{
    return link_send(delete_trunk_command{.name = name});
}

bool send_reregister_trunk(const str& name)
{
    return link_send(reregister_trunk_command{.name = name});
}

namespace {

lync_presence_command lync_presence(int domain, const str& display_name, const str& username, const str& auth_name,
                                    const str& password, const str& address, const str& uuid, int calls)
{
    return lync_presence_command{.domain = domain,
                                 .display_name = display_name,
                                 .username = username,
                                 .auth_name = auth_name,
                                 .password = password,
                                 .address = address,
                                 .uuid = uuid,
                                 .calls = calls};
}

}  // namespace

str lync_update_command(int domain, const str& display_name, const str& username, const str& auth_name,
                        const str& password, const str& address, const str& uuid, int calls)
{
    return link_body(lync_presence(domain, display_name, username, auth_name, password, address, uuid, calls));
}

bool send_lync_update(int domain, const str& display_name, const str& username, const str& auth_name,
                      const str& password, const str& address, const str& uuid, int calls)
{
    if (log_enabled(log_category::LYNC, 7))
        log_add_message(log_category::LYNC, 7, 0, str::sprintf("Update presence for %s", str::make_arg(username)),
                        empty_str);
    return link_send(lync_presence(domain, display_name, username, auth_name, password, address, uuid, calls));
}

str uuid_from_bytes(const str& bytes)
{
    // RFC 4122 4.4: the version nibble of the third group is 4, the top two
    // bits of the fourth group are 10.
    struct group {
        unsigned mask;
        unsigned bits;
        const char* after;
    };
    static const group groups[8] = {{0xFFFF, 0, ""},       {0xFFFF, 0, "-"}, {0xFFFF, 0, "-"},
                                    {0x0FFF, 0x4000, "-"}, {0x3FFF, 0x8000, "-"}, {0xFFFF, 0, ""},
                                    {0xFFFF, 0, ""},       {0xFFFF, 0, ""}};
    const unsigned char* p = bytes.peek_bytes();
    str text;
    for (int i = 0; i < 8; i++) {
        unsigned value = 0;
        if (2 * i + 1 < bytes.length()) value = unsigned(p[2 * i]) << 8 | p[2 * i + 1];
        value = (value & groups[i].mask) | groups[i].bits;
        if (i > 0) text += groups[i - 1].after;
        text += hex_encode(str(static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value & 0xFF)),
                           false);
    }
    return text;
}

void soap_trunk_status(const trunk_status_message& status)
{
    ctrl_run_mutex.must_own();
    const str name = status.trunk;
    // The engine names a trunk by its row id; anything else is no row.
    if (!name.is_number()) return;
    const int id = name.to_int();
    if (!trunks.exists(id)) return;
    const str message = status.message;
    const str minor = status.minor;
    const str report = status.report;
    const str send_email = trunks.get(id, trunks_col::send_email);
    const str trunk_name = trunks.get(id, trunks_col::name);
    const int domain = trunks.get(id, trunks_col::domain).to_int();
    if (message != trunks.get(id, trunks_col::status)) {
        const str change =
            minor.empty()
                ? str::sprintf("%s (%d) changed to \"%s\"", str::make_arg(trunk_name), str::make_arg(id),
                               str::make_arg(message))
                : str::sprintf("%s (%d) changed to \"%s\" (%s)", str::make_arg(trunk_name), str::make_arg(id),
                               str::make_arg(message), str::make_arg(minor));
        log_add_with_domain(log_category::TRUNK, 2, domain,
                            str::sprintf("Trunk status %s", str::make_arg(change)));
        // Without change notification: a report must not hand the trunk to
        // the engine again.
        trunks.set(id, trunks_col::status, message, false, false);
        trunks.set(id, trunks_col::minor_, minor, true, false);
        if (send_email == "true" || send_email == "all")
            notify_admins(domain, setting::email_trunk_change,
                          str::sprintf("Status change on trunk %s", str::make_arg(trunk_name)),
                          wrap_text(str::sprintf("Trunk %s. This is a notification email. Do not reply.",
                                                 str::make_arg(change)),
                                    72),
                          str());
    } else if (minor != trunks.get(id, trunks_col::minor_)) {
        trunks.set(id, trunks_col::minor_, minor, true, false);
    }
    if (!report.empty() && (send_email == "metrics" || send_email == "all"))
        notify_admins(domain, setting::email_trunk_change,
                      str::sprintf("Registration Metrics for trunk %s", str::make_arg(trunk_name)), report, str());
}
