// The include keywords that write single page elements: the account kind
// options and a kind's column box for a script string ("list_tables",
// "list_columns"), a submit button with its caption from the dictionary
// ("button"), the picture of the account shown ("userphoto"), this server's
// address of a page with basic authentication asked for ("link",
// "xml-link"), and a width left over by a page part ("web_width"). Entries
// of the keyword index in ssi_frame.cpp; each returns 0. ctrl_run_mutex
// held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// Only the account kinds "list_tables" offers have their columns listed.
int ssi_list_tables(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_list_columns(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_button(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// A picture address whose placeholder "{x-pre-http}" stands for this
// server is completed with the session's scheme and host; an address that
// is then no http or https address shows the default picture.
int ssi_userphoto(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_link(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_xml_link(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_web_width(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
