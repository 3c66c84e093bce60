// The account the CardDAV tests copy an address book for: extension 40 of
// example.test with its CardDAV address, and the installation's OAuth2
// client values naming the provider at base (the secret given in the clear).
#pragma once
#include <string>

#include "db/schema.h"
#include "db/table.h"
#include "integrations/carddav/carddav.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/server/server_test_util.h"

class carddav_accounts : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        carddav_objects.clear();
        domain = make_domain("example.test");
        anna = make_extension(domain, {"40"});
        extensions.set(users.get(anna, users_col::id).to_int(), extensions_col::carddav_email, str("anna@example.test"), false);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        carddav_objects.clear();
        accounts_fixture::TearDown();
    }

    static void write_oauth(const std::string& base, const std::string& secret = "S3cr&t+Value")
    {
        write_text(carddav_oauth_file, "<?xml version=\"1.0\"?><carddav-oauth><token_url>" + base +
                                           "/o/oauth2/token</token_url><principals_url>" + base +
                                           "/carddav/v1/principals</principals_url><scope>" + base +
                                           "/auth/carddav</scope><client_id>1234567890123-abc.apps.example.test"
                                           "</client_id><client_secret>" + secret +
                                           "</client_secret></carddav-oauth>");
    }
    carddav* object() REQUIRES(ctrl_run_mutex)
    {
        const auto found = carddav_objects.find(anna);
        return found == carddav_objects.end() ? nullptr : &found->second;
    }

    int domain = 0;
    int anna = 0;
};
