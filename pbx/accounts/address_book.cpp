// Address book listings keep at most limit + 1 rendered entries: a row whose
// key cannot enter a full listing is dropped after reading its key.
#include "pbx/accounts/address_book.h"

#include <set>

#include "core/string/xml_escape.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/account_locale.h"

namespace {

constexpr int default_limit = 10;

// The entries of one listing by key, ordered byte for byte.
class bounded_listing {
public:
    explicit bounded_listing(int limit) : limit(limit < 1 ? default_limit : limit) {}

    // Whether a row with this key could still enter the listing.
    bool admits(const str& key) const
    {
        return int(entries.size()) < limit || !(entries.rbegin()->first < key);
    }
    void put(const str& key, const str& text)
    {
        entries[key] = text;
        if (int(entries.size()) > limit) entries.erase(std::prev(entries.end()));
    }
    // The entries in key order, each between before and after.
    str joined(const char* before, const char* after, char separator = 0) const
    {
        str result;
        for (const auto& [key, text] : entries) {
            if (separator != 0 && !result.empty()) result += separator;
            result += before;
            result += text;
            result += after;
        }
        return result;
    }

private:
    int limit;
    std::map<str, str> entries;
};

// The address book and the synced contacts share these columns.
template <class C>
std::set<int> candidates(const typed_table<C>& rows, int domain, int account, bool by_domain) REQUIRES(ctrl_run_mutex)
{
    if (by_domain) return rows.select(C::domain, str(domain, 1), C::user, str());
    return rows.select(C::user, str(account, 1));
}

template <class C>
str key_of(const typed_table<C>& rows, int row) REQUIRES(ctrl_run_mutex)
{
    const str typed = rows.get(row, C::display_number);
    return typed.empty() ? rows.get(row, C::number) : typed;
}

// The typed mobile's column carries this spelling in every stored table.
str shown_mobile(int row) REQUIRES(ctrl_run_mutex)
{
    const str typed = adrbook.get(row, adrbook_col::display_mopbile);
    return typed.empty() ? adrbook.get(row, adrbook_col::mobile) : typed;
}

bool any_match(const str& search, std::initializer_list<str> values)
{
    for (const str& value : values)
        if (search_match(search, value)) return true;
    return false;
}

str cell(const str& text)
{
    return str("<td>") + xml_escape(text) + "</td>";
}

template <class C>
str mark(int row, const typed_table<C>& rows) REQUIRES(ctrl_run_mutex)
{
    const str type = rows.get(row, C::type);
    return type == "black" ? str("(B)") : type == "white" ? str("(W)") : str();
}

// The key as text, or as a link to the entry on the page.
str key_link(const str& key, const str& link_page, const char* parameter, int row)
{
    if (link_page.empty()) return xml_escape(key);
    return str::sprintf("<a href=\"%m?%S=%d\">%m</a>", str::make_arg(link_page), str::make_arg(parameter),
                        str::make_arg(row), str::make_arg(key));
}

// Without the click-to-dial unit there is no page to link to, so no icon.
str call_icon(int account, const str& number)
{
    if (account == 0 || !account_hooks.click_to_dial_link) return str();
    return str::sprintf("<a href=\"%m\"><img src=\"img/call.png\" alt=\"call\"></a>",
                        str::make_arg(account_hooks.click_to_dial_link(account, number)));
}

// Fills the listing from the address book rows that match the search.
template <typename render_function>
void select_entries(bounded_listing& listing, int domain, int account, const str& search, bool by_domain,
                    render_function render) REQUIRES(ctrl_run_mutex)
{
    const str lowered = search.to_lower();
    for (int row : candidates(adrbook, domain, account, by_domain)) {
        const str key = key_of(adrbook, row);
        const str mobile = shown_mobile(row);
        if (!listing.admits(key)) continue;
        if (!any_match(lowered, {key, mobile, adrbook.get(row, adrbook_col::number), adrbook.get(row, adrbook_col::first),
                                 adrbook.get(row, adrbook_col::name), adrbook.get(row, adrbook_col::cmc),
                                 adrbook.get(row, adrbook_col::speed)}))
            continue;
        listing.put(key, render(row, key, mobile));
    }
}

}  // namespace

bool search_match(const str& search, const str& value)
{
    return search.empty() || value.to_lower().find(search) >= 0;
}

str adrbook_html(int domain, int account, const str& search, int limit, bool by_domain, const str& link_page)
{
    // The common book shown to an account is read-only: no boxes.
    const bool boxes = !(by_domain && account != 0);
    bounded_listing listing(limit);
    const auto render = [&](int row, const str& key, const str& mobile) REQUIRES(ctrl_run_mutex) {
        str text;
        if (boxes) text += str::sprintf("<td><input type=\"checkbox\" name=address_%d id=%d/></td>",
                                        str::make_arg(row), str::make_arg(row));
        text += str("<td>") + key_link(key, link_page, "adrbook", row) + mark(row, adrbook) +
                call_icon(account, adrbook.get(row, adrbook_col::number)) + "</td>";
        text += str("<td>") + xml_escape(mobile) + call_icon(account, adrbook.get(row, adrbook_col::mobile)) + "</td>";
        text += cell(adrbook.get(row, adrbook_col::first)) + cell(adrbook.get(row, adrbook_col::name)) +
                cell(adrbook.get(row, adrbook_col::cmc)) + cell(adrbook.get(row, adrbook_col::speed));
        return text;
    };
    select_entries(listing, domain, account, search, by_domain, render);
    return listing.joined("<tr>", "</tr>\r\n");
}

str adrbook_json(int domain, int account, const str& search, int limit, bool by_domain)
{
    bounded_listing listing(limit);
    const auto render = [](int row, const str&, const str&) REQUIRES(ctrl_run_mutex) {
        return str::sprintf(
            "{\"id\":%d,\"number\":%j,\"mobile\":%j,\"first\":%j,\"last\":%j,\"cmc\":%j,\"speed\":%j,\"type\":%j}",
            str::make_arg(row), str::make_arg(adrbook.get(row, adrbook_col::number)),
            str::make_arg(adrbook.get(row, adrbook_col::mobile)), str::make_arg(adrbook.get(row, adrbook_col::first)),
            str::make_arg(adrbook.get(row, adrbook_col::name)), str::make_arg(adrbook.get(row, adrbook_col::cmc)),
            str::make_arg(adrbook.get(row, adrbook_col::speed)), str::make_arg(adrbook.get(row, adrbook_col::type)));
    };
    select_entries(listing, domain, account, search, by_domain, render);
    return str("[") + listing.joined("", "", ',') + "]";
}

str synced_contacts_html(int domain, int account, const str& search, int limit, bool by_domain,
                         const str& link_page)
{
    const str lowered = search.to_lower();
    bounded_listing listing(limit);
    for (int row : candidates(synced_contacts, domain, account, by_domain)) {
        const str key = key_of(synced_contacts, row);
        if (!listing.admits(key)) continue;
        const str number = synced_contacts.get(row, synced_contacts_col::number);
        const str first = synced_contacts.get(row, synced_contacts_col::first);
        const str name = synced_contacts.get(row, synced_contacts_col::name);
        if (!any_match(lowered, {key, number, first, name})) continue;
        str text = cell(first) + cell(name);
        text += str("<td>") + key_link(key, link_page, "syncedcontacts", row) + mark(row, synced_contacts) + "</td>";
        text += cell(synced_contacts.get(row, synced_contacts_col::number2)) + cell(synced_contacts.get(row, synced_contacts_col::mobile));
        const str icon = call_icon(account, number);
        if (!icon.empty()) text += str("<td>") + icon + "</td>";
        listing.put(key, text);
    }
    return listing.joined("<tr>", "</tr>\r\n");
}

void adrbook_fields(std::map<str, str>& variables, int domain, int account, const str& entry)
{
    int row = entry.to_int();
    // An id from the request names a row of any book; only the asker's own
    // entries are shown.
    if (!adrbook.exists(row) || adrbook.get(row, adrbook_col::domain) != str(domain, 1) ||
        adrbook.get(row, adrbook_col::user) != (account == 0 ? str() : str(account, 1)))
        row = 0;
    variables[str("adrbook")] = entry;
    variables[str("first")] = adrbook.get(row, adrbook_col::first);
    variables[str("last")] = adrbook.get(row, adrbook_col::name);
    variables[str("number")] = row == 0 ? str() : key_of(adrbook, row);
    variables[str("mobile")] = row == 0 ? str() : shown_mobile(row);
    for (const adrbook_col column : {adrbook_col::speed, adrbook_col::type, adrbook_col::cmc, adrbook_col::comment})
        variables[str(adrbook.name_of(column))] = adrbook.get(row, column);
}

bool save_synced_contact(const str& domain, const str& account, const str& first, const str& last,
                         const str& number, const str& number2, const str& mobile)
{
    // A contact without a name could not be told from the next one.
    if (first.empty() && last.empty()) return false;
    int row = 0;
    for (int candidate : synced_contacts.select(synced_contacts_col::domain, domain, synced_contacts_col::user, account))
        if (synced_contacts.get(candidate, synced_contacts_col::first) == first && synced_contacts.get(candidate, synced_contacts_col::name) == last)
            row = candidate;
    if (row == 0) {
        row = synced_contacts.add(false);
        if (row == 0) return false;
        synced_contacts.set(row, synced_contacts_col::domain, domain, false);
        synced_contacts.set(row, synced_contacts_col::user, account, false);
        synced_contacts.set(row, synced_contacts_col::first, first, false);
        synced_contacts.set(row, synced_contacts_col::name, last, false);
    }
    const int domain_id = domain.to_int();
    synced_contacts.set(row, synced_contacts_col::display_number, number, false);
    synced_contacts.set(row, synced_contacts_col::number, normalize_phone_number(domain_id, number), false);
    synced_contacts.set(row, synced_contacts_col::number2, normalize_phone_number(domain_id, number2), false);
    synced_contacts.set(row, synced_contacts_col::mobile, normalize_phone_number(domain_id, mobile), false);
    return true;
}
