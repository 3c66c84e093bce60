// Who may change a setting, and where a setting that names a file or a
// source may lead. One list names the settings another system administrator
// than the super administrator may change; every other setting is the super
// administrator's on every face that stores settings (the settings page,
// REST, a restore), each of which asks here, so a setting nobody thought of
// is his.
#pragma once

#include <span>

#include "core/string/str.h"
#include "runtime/settings/settings.h"

// Where a name held by a setting may lead.
enum class setting_confinement : unsigned char {
    // Not a name of a file or source.
    none,
    // A file of the log folder; the writer keeps the name's file name alone
    // and puts the folder in front.
    log_folder,
    // A file of the call-record folder "cdr/".
    record_folder,
    // A template of recording names under the recordings folder.
    recordings_folder,
    // A file of the web file store, named bare (no folder).
    web_file,
    // An https address whose answer becomes page text.
    https_source,
};

// The settings any system administrator may change, in no order.
std::span<const setting> delegated_settings();
// Whether only the super administrator may change the setting, on every
// face: every setting delegated_settings does not list, gaps included.
bool super_administrator_setting(setting which);
// Whether the setting tells how the stored rows are kept (their form's
// version, the key of their enciphered columns) rather than choosing
// anything: a restore takes it with the rows, whoever restores, or the rows
// would be read with another's version or key.
bool describes_stored_rows(setting which);
setting_confinement confinement_of(setting which);
// Why the value cannot be stored in the setting, whoever stores it: a name
// that climbs out of its folder, an absolute path, a control character, a
// source that is no https address. Empty when it may be stored.
str setting_confinement_refusal(setting which, const str& value);

// The value as a log line or another administrator than the super
// administrator may see it: a secret as "***", the passwords of the
// "name:password" entries of the trusted SOAP clients as "***", everything
// else as it is.
str shown_setting_value(setting which, const str& value);

// The path of a name inside the folder (ending with "/"): the folder is put
// in front of a name that does not start with it, leading slashes are
// dropped; empty for an empty name and for one that climbs out with "..".
str confine_to_folder(const str& name, const str& folder);
