// Who may change a setting that names a file the server writes, a program it
// runs, or a source whose answer (or text) reaches pages, or that says who
// the server trusts, and where such a name may lead. One table, consulted by
// every face that stores a setting (the settings page, REST, a restore) and
// by the writers themselves.
#pragma once

#include "core/string/str.h"
#include "runtime/settings/settings.h"

// Where a name held by a setting may lead.
enum class setting_confinement : unsigned char {
    // Not a name of a file, program or source.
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
    // A program the server runs.
    program,
    // An https address whose answer becomes page text.
    https_source,
    // Text that pages carry as markup (the login page's texts and links).
    page_text,
    // Who is trusted without signing in, or how hard the sign-in guard
    // holds guesses at any password (the super administrator's too).
    trust,
};

// Whether only the super administrator may change the setting, on every
// face; every other setting is any system administrator's.
bool super_administrator_setting(setting which);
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
