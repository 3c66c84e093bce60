// Images: lookup by scope, conditional GET, upload and deletion.
#include "web/rest/image_resources.h"

#include "core/text/encoding.h"
#include "core/text/picture_type.h"
#include "db/schema.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/page_serving.h"
#include "web/server/replies.h"

namespace {

// The categories the pages use; nothing else is stored or served.
bool known_category(const str& category)
{
    return category == "banner" || category == "logo" || category == "picture";
}

str id_text(int id)
{
    return id == 0 ? str() : str(id, 1);
}

// The lowest-id row of the category and size stored for exactly that
// domain and user text; 0 when none.
int stored_image(const str& domain, const str& user, const str& category, const str& resolution)
    REQUIRES(ctrl_run_mutex)
{
    for (int row : images.select(images_col::category, category, images_col::resolution, resolution))
        if (images.get(row, images_col::domain) == domain && images.get(row, images_col::user) == user) return row;
    return 0;
}

// Most specific first: the account's, the domain's, the system's.
int find_image(int domain, int account, const str& category, const str& resolution) REQUIRES(ctrl_run_mutex)
{
    int row = stored_image(str(domain, 1), str(account, 1), category, resolution);
    if (row == 0) row = stored_image(str(domain, 1), str(), category, resolution);
    if (row == 0) row = stored_image(str(), str(), category, resolution);
    return row;
}

bool may_change(http_request& connection, int domain, int account) REQUIRES(ctrl_run_mutex)
{
    // A domain's own images are its administrator's to change; an account's
    // are for whoever may act for the account.
    if (domain == 0) return authorize_system_admin(connection);
    if (account == 0) return authorize_domain_admin(connection, domain);
    return authorize_account(connection, account);
}

void serve_image(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex)
{
    const str& category = call.args[0];
    const str& resolution = call.args[1];
    const int row = find_image(call.domain, call.account, category, resolution);
    const str since = str::find_header_value(connection.headers, str("If-Modified-Since"), ':', whitespace_str);
    if (row != 0) {
        const str modified = images.get(row, images_col::modified);
        if (!modified.empty() && modified == since) {
            connection.send(str::sprintf("%s 304 Not Modified\r\nDate: %s\r\nContent-Length: 0\r\n%s\r\n",
                                         str::make_arg(connection.http_version), str::make_arg(modified),
                                         str::make_arg(server_header())));
            return;
        }
        const str content = images.get(row, images_col::content);
        // Rows stored before uploads were checked are served only when
        // their bytes are a picture, and then with the type the bytes give.
        const str type = picture_image_type(content);
        if (type.empty()) {
            rest_unsupported(connection, "image", true);
            return;
        }
        connection.send(str::sprintf("%s 200 Ok\r\nLast-Modified: %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n",
                                     str::make_arg(connection.http_version), str::make_arg(header_text(modified)),
                                     str::make_arg(type),
                                     str::make_arg(content.length())) +
                        content);
        return;
    }
    const str file = default_image_file(category, resolution, call.account);
    if (file.empty()) {
        rest_unsupported(connection, "image", true);
        return;
    }
    serve_page(connection, file, since, connection.domain, connection.user);
}

void remove_image(const rest_call& call) REQUIRES(ctrl_run_mutex)
{
    const str domain = call.domain == 0 && call.account == 0 ? str() : str(call.domain, 1);
    const str user = call.account == 0 ? str() : str(call.account, 1);
    images.remove_where(images_col::domain, domain, images_col::user, user, images_col::category, call.args[0], images_col::resolution,
                        call.args[1]);
}

// A data URL: "data:<type>;base64," and the Base64 of the image. The type
// it claims is not trusted; the bytes tell what the image is.
void store_image(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex)
{
    const int comma = call.body.find(str_view(","));
    const str image = base64_decode(comma < 0 ? call.body : call.body.midstr(comma + 1));
    const str type = picture_image_type(image);
    if (image.length() >= image_size_limit || type.empty()) {
        rest_unsupported(connection, "image", true);
        return;
    }
    const str domain = id_text(call.domain);
    const str user = id_text(call.account);
    int row = stored_image(domain, user, call.args[0], call.args[1]);
    if (row == 0) {
        row = images.add(false);
        if (call.domain != 0) images.set(row, images_col::domain, domain, false);
        if (call.account != 0) images.set(row, images_col::user, user, false);
        images.set(row, images_col::category, call.args[0], false);
        images.set(row, images_col::resolution, call.args[1], false);
    }
    images.set(row, images_col::modified, format_http_date(), false);
    images.set(row, images_col::mime, type, false);
    images.set(row, images_col::content, image, true);
    rest_reply(connection, str("true"));
}

}  // namespace

str default_image_file(const str& category, const str& resolution, int account)
{
    if (category == "logo" && resolution == "240x120") return str("img/logo.svg");
    if (category == "banner" && resolution == "1097x105") return str("img/header_page.gif");
    if (category == "banner" && resolution == "430x68") return str("img/header_login.gif");
    if (category != "picture" || resolution != "150x150") return str();
    static const struct {
        const char* type;
        const char* file;
    } by_type[] = {
        {"attendants", "img/attendant.png"}, {"conferences", "img/pic_conference.png"}, {"acds", "img/acd.png"},
        {"hunts", "img/hunt.png"},           {"orbits", "img/park.png"},                {"ivrnodes", "img/ivrnode.png"},
        {"hoots", "img/paging.png"},
    };
    const str type = account > 0 && users.exists(account) ? users.get(account, users_col::type) : str();
    for (const auto& entry : by_type)
        if (type == entry.type) return str(entry.file);
    return str("img/nophoto.png");
}

void rest_image(http_request& connection, const rest_call& call)
{
    const str& category = call.args[0];
    // The login page shows the banner and the logo before anyone logs in,
    // and every page of a domain shows its accounts' pictures.
    const bool free_read = call.method == "GET" && (category == "banner" || category == "logo" ||
                                                    (category == "picture" && call.domain == connection.domain));
    if (!free_read && !may_change(connection, call.domain, call.account)) {
        rest_refuse(connection);
        return;
    }
    if (!known_category(category)) {
        rest_unsupported(connection, "image", true);
        return;
    }
    if (call.method == "GET") {
        serve_image(connection, call);
        return;
    }
    const bool post = call.method == "POST" || call.method == "PUT";
    if (call.method == "DELETE" || (post && call.body == "DELETE")) {
        remove_image(call);
        rest_reply(connection, str("true"));
        return;
    }
    if (!post) {
        rest_unsupported(connection, "image", true);
        return;
    }
    store_image(connection, call);
}
