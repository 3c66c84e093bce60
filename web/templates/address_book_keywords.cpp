// The address book keywords; see address_book_keywords.h.
#include "web/templates/address_book_keywords.h"

#include "pbx/accounts/address_book.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/ssi_frame.h"

namespace {

void write(http_request& request, const str& text)
{
    if (!text.empty()) request.page_parts.push_back(text);
}

// The search field's text and the list length the page left in the
// session; the builders read a length below 1 as their default.
struct list_filter {
    str search;
    int limit = 0;
};

list_filter filter_of(http_request& request) REQUIRES(ctrl_run_mutex)
{
    const session& current = get_session(request.session_id);
    return {current.variable("search"), current.variable("maxlen").to_int()};
}

enum class book { domain_edited, personal, domain_seen };

int book_list(http_request& request, const str& include_text, book which) REQUIRES(ctrl_run_mutex)
{
    const list_filter filter = filter_of(request);
    // The administrator's view of the domain's book is the one without an
    // account: selection boxes, no click-to-dial.
    const int account = which == book::domain_edited ? 0 : request.user;
    write(request, adrbook_html(request.domain, account, filter.search, filter.limit, which != book::personal,
                                include_word(include_text, 1)));
    return 0;
}

}  // namespace

int ssi_adrbook_list(http_request& request, const str& include_text, const str&)
{
    return book_list(request, include_text, book::domain_edited);
}

int ssi_padrbook_list(http_request& request, const str& include_text, const str&)
{
    return book_list(request, include_text, book::personal);
}

int ssi_dadrbook_list(http_request& request, const str& include_text, const str&)
{
    return book_list(request, include_text, book::domain_seen);
}

int ssi_syncedcontacts_list(http_request& request, const str& include_text, const str&)
{
    const list_filter filter = filter_of(request);
    write(request, synced_contacts_html(request.domain, request.user, filter.search, filter.limit, false,
                                        include_word(include_text, 1)));
    return 0;
}

int ssi_json_adrbook(http_request& request, const str& include_text, const str&)
{
    const list_filter filter = filter_of(request);
    // Only the exact word chooses the domain's book.
    const bool by_domain = include_word(include_text, 1) == "true";
    write(request, adrbook_json(request.domain, request.user, filter.search, filter.limit, by_domain));
    return 0;
}

int ssi_load_adrbook(http_request& request, const str& include_text, const str&)
{
    session& current = get_session(request.session_id);
    const auto found = current.variables.find(include_word(include_text, 1));
    const str entry = found == current.variables.end() ? str() : found->second;
    adrbook_fields(current.variables, request.domain, request.user, entry);
    return 0;
}
