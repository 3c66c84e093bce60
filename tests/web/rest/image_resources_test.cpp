// Images: the most specific stored image or a built-in file, conditional
// GETs, the size limit, content recognised by its bytes (never a page or a
// script under an image's name), and who may read and change them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/text/encoding.h"
#include "db/schema.h"
#include "runtime/sync/mutex.h"
#include "tests/web/rest/rest_fixture.h"
#include "web/rest/image_resources.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

const std::string png_head("\x89PNG\r\n\x1a\n", 8);

class image_resources : public rest_fixture {
protected:
    std::string root() { return basic("root", "root-pw"); }
    std::string domain_admin() { return basic("dadm", "dom-pw"); }

    static std::string data_url(const std::string& type, const std::string& bytes)
    {
        return "data:" + type + ";base64," + text_of(base64_encode(value_of(bytes), 2147483647));
    }
    std::string upload(const std::string& path, const std::string& bytes, const std::string& type = "image/png",
                       const std::string& who = "") REQUIRES(ctrl_run_mutex)
    {
        return rest("POST", path, who.empty() ? root() : who, data_url(type, bytes));
    }
    std::string domain_path() { return "/rest/domain/pbx.example.test"; }
};

TEST_F(image_resources, a_stored_logo_is_served_with_its_own_type_and_date_and_answers_304_to_that_date)
{
    const std::string logo = domain_path() + "/image/logo/240x120.png";
    const std::string image = png_head + "domain logo";
    // The claimed type is not what is stored: the bytes say PNG.
    EXPECT_EQ(body_of(upload(logo, image, "IMAGE/X-ANYTHING")), "true");
    const std::string reply = rest("GET", logo);
    EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
    EXPECT_EQ(header_of(reply, "Content-Type"), "image/png");
    EXPECT_EQ(body_of(reply), image);
    const std::string date = header_of(reply, "Last-Modified");
    ASSERT_NE(date.find(" GMT"), std::string::npos) << date;

    const std::string again = rest("GET", logo, "If-Modified-Since: " + date + "\r\n");
    EXPECT_EQ(status_of(again), "HTTP/1.1 304 Not Modified");
    EXPECT_EQ(header_of(again, "Content-Length"), "0");
    EXPECT_EQ(header_of(again, "Date"), date);
    EXPECT_EQ(body_of(rest("GET", logo, "If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT\r\n")), image);

    // A second upload replaces the image in place.
    upload(logo, png_head + "newer");
    EXPECT_EQ(body_of(rest("GET", logo)), png_head + "newer");
    EXPECT_EQ(images.size(), 1);
}

TEST_F(image_resources, a_lookup_falls_back_from_account_to_domain_to_system_to_the_built_in_file)
{
    const std::string account_logo = domain_path() + "/account/40/image/logo/240x120.png";
    // Nothing stored: the built-in file (the fixture's store names it).
    EXPECT_EQ(body_of(rest("GET", account_logo)), "page img/logo.svg");
    upload("/rest/system/image/logo/240x120", png_head + "system");
    EXPECT_EQ(body_of(rest("GET", account_logo)), png_head + "system");
    upload(domain_path() + "/image/logo/240x120", png_head + "domain");
    EXPECT_EQ(body_of(rest("GET", account_logo)), png_head + "domain");
    upload(account_logo, png_head + "account");
    EXPECT_EQ(body_of(rest("GET", account_logo)), png_head + "account");
    // The domain's own image is still the domain's.
    EXPECT_EQ(body_of(rest("GET", domain_path() + "/image/logo/240x120")), png_head + "domain");

    // A size without a row and without a default.
    EXPECT_EQ(status_of(rest("GET", domain_path() + "/image/logo/99x99")), "HTTP/1.1 404 notfound");
    // Pictures default by the account's type.
    EXPECT_EQ(body_of(rest("GET", domain_path() + "/account/71/image/picture/150x150.png", root())),
              "page img/hunt.png");
    EXPECT_EQ(body_of(rest("GET", domain_path() + "/account/40/image/picture/150x150.png", root())),
              "page img/nophoto.png");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/image/banner/430x68")), "page img/header_login.gif");
}

// The logo's and the banners' built-in defaults are shipped files; a
// banner's is a GIF of the size the banner is asked for.
TEST_F(image_resources, the_default_logo_and_banners_are_shipped_and_a_banner_has_its_size)
{
    const struct {
        const char* category;
        const char* resolution;
        int width;  // of a GIF; 0: not checked
        int height;
    } cases[] = {
        {"logo", "240x120", 0, 0},
        {"banner", "1097x105", 1097, 105},
        {"banner", "430x68", 430, 68},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.category) + " " + c.resolution);
        const std::string file = text_of(default_image_file(str(c.category), str(c.resolution), 0));
        ASSERT_FALSE(file.empty());
        const std::filesystem::path path = std::filesystem::path(VANTREL_SOURCE_DIR) / "web/files" / file;
        ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
        if (c.width == 0) continue;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), 10u);
        EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
        const auto byte = [&](size_t at) { return int(static_cast<unsigned char>(bytes[at])); };
        EXPECT_EQ(byte(6) | byte(7) << 8, c.width);
        EXPECT_EQ(byte(8) | byte(9) << 8, c.height);
        EXPECT_EQ(bytes.back(), ';');
    }
}

TEST_F(image_resources, only_pictures_below_the_size_limit_are_stored)
{
    const std::string path = domain_path() + "/image/banner/1097x105.gif";
    struct {
        const char* what;
        std::string bytes;
        bool stored;
    } cases[] = {
        {"largest PNG", png_head + std::string(524287 - 8, 'x'), true},
        {"one byte more", png_head + std::string(524288 - 8, 'x'), false},
        {"JPEG", std::string("\xff\xd8\xff\xe0", 4) + "jfif", true},
        {"GIF", "GIF89a....", true},
        {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", false},
        {"HTML", "<html><body>hello</body></html>", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        rest("DELETE", path, root());
        const std::string reply = upload(path, c.bytes, "image/svg+xml");
        if (c.stored) {
            EXPECT_EQ(body_of(reply), "true") << c.what;
            // Stored whole; the test connection's socket would not hold a
            // reply that large without the server's write loop.
            ASSERT_EQ(images.size(), 1) << c.what;
            const str stored = images.get(images.first(), images_col::content);
            EXPECT_EQ(size_t(stored.length()), c.bytes.size()) << c.what;
            EXPECT_TRUE(text_of(stored) == c.bytes) << c.what;
        } else {
            EXPECT_EQ(status_of(reply), "HTTP/1.1 404 notfound") << c.what;
            EXPECT_EQ(images.size(), 0) << c.what;
        }
    }
    upload(path, "GIF89a....");
    const std::string served = rest("GET", path);
    EXPECT_EQ(header_of(served, "Content-Type"), "image/gif");
    EXPECT_EQ(body_of(served), "GIF89a....");
}

TEST_F(image_resources, delete_removes_only_its_scope_and_answers_true_also_for_nothing)
{
    const std::string domain_logo = domain_path() + "/image/logo/240x120";
    upload("/rest/system/image/logo/240x120", png_head + "system");
    upload(domain_logo, png_head + "domain");
    EXPECT_EQ(body_of(rest("POST", domain_logo, root(), "DELETE")), "true");
    EXPECT_EQ(body_of(rest("GET", domain_logo)), png_head + "system");
    EXPECT_EQ(body_of(rest("DELETE", domain_logo, root())), "true");
    EXPECT_EQ(body_of(rest("GET", domain_logo)), png_head + "system");
    EXPECT_EQ(status_of(rest("PATCH", domain_logo, root())), "HTTP/1.1 404 notfound");

    // A row that holds no picture (stored before uploads were checked) is
    // never handed out, whatever type it names.
    const int planted = images.add(false);
    images.set(planted, images_col::category, str("logo"), false);
    images.set(planted, images_col::resolution, str("120x60"), false);
    images.set(planted, images_col::mime, str("text/html"), false);
    images.set(planted, images_col::content, str("<script>alert(1)</script>"), false);
    const std::string reply = rest("GET", "/rest/system/image/logo/120x60");
    EXPECT_EQ(status_of(reply), "HTTP/1.1 404 notfound");
    EXPECT_EQ(body_of(reply), "");
}

TEST_F(image_resources, who_may_read_and_change_which_images)
{
    const std::string domain_logo = domain_path() + "/image/logo/240x120";
    const std::string other_logo = "/rest/domain/other.example.test/image/logo/240x120";
    struct {
        const char* method;
        std::string path;
        std::string who;
        const char* status;
    } cases[] = {
        // Banners and logos are read before anyone logs in.
        {"GET", "/rest/system/image/banner/1097x105", "", "HTTP/1.1 200 Ok"},
        {"GET", domain_logo, "", "HTTP/1.1 200 Ok"},
        // A picture of a domain the caller is not bound to needs the checks.
        {"GET", domain_path() + "/account/40/image/picture/150x150", "", "HTTP/1.1 403 Permission Denied"},
        {"GET", domain_path() + "/account/40/image/picture/150x150", basic("40", "alice-pw"),
         "HTTP/1.1 200 Ok"},
        // Categories outside the fixed list are neither read nor stored.
        {"GET", domain_path() + "/image/script/1x1", domain_admin(), "HTTP/1.1 404 notfound"},
        {"POST", domain_path() + "/image/script/1x1", domain_admin(), "HTTP/1.1 404 notfound"},
        {"GET", domain_path() + "/image/script/1x1", "", "HTTP/1.1 403 Permission Denied"},
        // Changes: the scope's own administrator or account.
        {"POST", domain_logo, "", "HTTP/1.1 403 Permission Denied"},
        {"POST", domain_logo, domain_admin(), "HTTP/1.1 200 Ok"},
        {"POST", other_logo, domain_admin(), "HTTP/1.1 403 Permission Denied"},
        {"POST", "/rest/system/image/logo/240x120", domain_admin(), "HTTP/1.1 403 Permission Denied"},
        {"POST", domain_path() + "/account/40/image/picture/150x150", basic("40", "alice-pw"),
         "HTTP/1.1 200 Ok"},
        {"POST", domain_path() + "/account/41/image/picture/150x150", basic("40", "alice-pw"),
         "HTTP/1.1 403 Permission Denied"},
    };
    for (const auto& c : cases) {
        const std::string body = c.method == std::string("POST") ? data_url("image/png", png_head + "x") : "";
        EXPECT_EQ(status_of(rest(c.method, c.path, c.who, body)), c.status) << c.method << " " << c.path;
    }
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
