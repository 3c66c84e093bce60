// One tenant domain as an archive ("domain.tar"): "domain.xml" describing
// its rows, with references to other rows written as names, and the files
// the rows point to (recorded names, greetings, pictures, messages,
// announcements) as numbered members. The import reads it into a domain of
// this or another installation; its secrets follow the rule of archive_key.h.
// Control half, ctrl_run_mutex held.
#pragma once
#include <list>
#include <map>
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class table;

// What the archive says of one kind of record: its table and the columns
// the export leaves out. The import takes no column outside what the export
// writes, and sets the owner columns (domain, user, profile, id) itself.
struct domain_record_kind {
    const char* element;
    table* rows;
    std::set<str> left_out;
};
// The kinds by element name: "domains", "adrbook", "webpages", "users",
// "trunks", "dial_plan", "dial_plan_entry", "button_list", "buttons",
// "messages", and the eleven account types by their table name.
const domain_record_kind* find_record_kind(const str& element);
// One of the eleven account types, each named like its table.
bool is_account_type(const str& type);

// The record element of the values: "<tag>", then "<column>value</column>"
// for each non-empty value in column order with the XML characters
// escaped, then "</tag>"; no wrapper when the tag is empty.
str xml_element(const std::map<str, str>& values, const str& tag);

// Builds the archive of the domain into output (blocks of one tar). The
// secret columns (passwords, PINs, the trace of old passwords: every column
// the schema marks enciphered or secret) are sealed under the passphrase's
// key, each value bound to its kind and column; without a passphrase they
// are left out, so that the archive holds no secret.
void export_domain(int domain, std::list<str>& output, const str& passphrase) REQUIRES(ctrl_run_mutex);

// What a sealed value of the kind's column is bound to.
str sealed_value_purpose(const str& kind, const str& column);
