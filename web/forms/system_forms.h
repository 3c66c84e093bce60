// The system pages' actions: the settings form, plug-and-play parameters,
// certificates, file upload, memory dumps, edited web files and texts, a trunk's rate
// table, greeting pictures, log clearing, the test and record e-mails, the
// reboot of the host, the configuration archive's restore, a domain
// archive's import, the software update's start, the provisioning
// descriptions, ActiveSync, and the hand-over of the MAC list to the
// phones' redirect services. ctrl_run_mutex held.
#pragma once
#include <map>
#include <vector>

#include "admin/backup/configuration_backup.h"
#include "core/string/str.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

// What the system forms hand to the provisioning above them: registering
// every phone of the MAC table with its maker's service. While it is null
// the action logs that it is not available and changes nothing.
struct system_form_duties {
    void (*redirect_register_all)() = nullptr;
};
extern system_form_duties system_form_hooks;

// Replaces the stored configuration by the archive, whose secrets the
// passphrase opens, and restarts; the super administrator's name and
// password stay unless he restores himself. Starts out as
// restore_configuration; tests that must not restart the configuration put
// their own here.
extern restore_outcome (*configuration_restorer)(const str& archive, const str& passphrase,
                                                 bool keep_super_administrator);

void save_settings_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void save_tar_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void save_pnp_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void sync_macs_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void import_certificate_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_certificate_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// A domain archive ("archive") read into the existing domain of the field
// "domain"; session variable "domain_import" says "done" or "refused".
void import_domain_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// The super administrator starts the software update from the list at the
// field "url"; other sessions change nothing.
void software_update_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void restart_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void upload_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void dump_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void quick_dump_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// Forgets which own address was chosen towards each destination, so that
// after a change of the host's addresses or routes the next packets choose
// anew from the routing list instead of leaving by a stale address.
void reset_ip_cache_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void templates_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void translation_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// Turns the session's text edit mode on or off and fetches the latest
// dictionary for it.
void edit_texts_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void set_rates_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void activesync_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// Starts the ActiveSync synchronisation of an extension with its saved
// settings.
void start_activesync(int domain, int account) REQUIRES(ctrl_run_mutex);
void write_file_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_picture_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void clear_log_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void test_email_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void send_cdr_form(http_request& connection) REQUIRES(ctrl_run_mutex);

// Whether a form may store the value in the setting: ports are numbers from
// 1 to 65535 (empty closes the service, except for the media port range),
// log levels 0 to 9, yes-or-no settings "true" or "false", settings that
// count whole numbers, and the SIP watch list addresses as the packet log
// writes a peer (a.b.c.d or [v6] in lower case, an optional :port). Other
// settings take any text.
bool setting_value_allowed(setting which, const str& value);
// The same as the reason a face shows ("must be one of: weak, medium, high");
// empty when the value may be stored. A setting whose value is one word of
// a list (the password policy) takes only those words.
str setting_value_refusal(setting which, const str& value);
// Whether a session that is not the super administrator's would change a
// setting the super administrator owns (setting_owners.h) to this value;
// the stored value sent back as the form showed it is no change and passes.
bool setting_change_refused(setting which, const str& value, bool super) REQUIRES(ctrl_run_mutex);
inline constexpr const char* owned_setting_refusal = "only the super administrator may change this setting";
// The two parts of the key that encrypts stored columns: a new value would
// leave every stored password unreadable, so no face sets them.
inline bool column_key_part(setting which)
{
    return which == setting::random || which == setting::column_key;
}
inline constexpr const char* column_key_refusal =
    "the server keeps the key of the stored passwords; it is never set from outside";
// Logs (and sends to syslog) a change of a setting the super administrator
// owns, with the address it came from.
void note_owned_setting_change(setting which, const str& before, const str& after, const str& from_address);
// A settings field that was not stored, and why.
struct refused_setting {
    str name;
    str reason;
};
// The settings form's fields in ascending order of names, blanks around a
// value trimmed: the numbered settings they name when setting_value_allowed
// accepts the value (a media port range whose beginning is not below its
// end is refused whole), the super administrator's own login only for the
// super administrator, and with "save_admin" the administrator rows of
// "admin_level" (0, the installation's, for the super administrator only;
// a domain's for a system administrator too); then the settings file
// written once (a failure of that is told through "write_refused"). The
// fields refused with their reasons, in the order met; nothing of a refused
// field is stored.
std::vector<refused_setting> save_system_settings(const std::map<str, str>& fields, session& web_session,
                                                   const str& from_address)
    REQUIRES(ctrl_run_mutex);
// What the settings field of that name expects, in words for the page, when
// save_system_settings refused the value posted in fields.
const char* setting_expectation(const std::map<str, str>& fields, const str& name) REQUIRES(ctrl_run_mutex);
// The master administrator's password (setting 100) becomes the MD5 of the
// text, or empty for an empty text, when the password policy accepts it;
// the change is logged with the address it came from. False, with nothing
// changed or reported, for a text the policy refuses.
bool set_master_password(const str& password, const str& from_address) REQUIRES(ctrl_run_mutex);
// Stores a PEM chain with its key as the certificate of its first name and
// type and hands it to the live store; false when the pair does not load,
// names nobody or cannot be stored.
bool import_certificate(const str& type, const str& chain, const str& key) REQUIRES(ctrl_run_mutex);
// Lines of "key: text" stored as the page's texts in the language, then the
// dictionary file written.
// False when the dictionary file could not be written (the texts are in use
// until a restart).
bool import_translation_text(const str& content, const str& page, const str& language);
