// The secret settings by number.
#include "runtime/settings/secret_settings.h"

#include "runtime/settings/settings.h"

bool secret_setting(int number)
{
    if (number < 0 || number >= registry_count) return true;
    static const setting secrets[] = {
        setting::pw_pass,     setting::random,         setting::soap_cdr_password, setting::column_key,
        setting::presence_auth_token, setting::email_pass, setting::fresh_token,   setting::provpass,
        setting::provpass2,   setting::provpass3,      setting::provpass4,         setting::voicecloud_devkey,
    };
    for (setting each : secrets) {
        if (number_of(each) == number) return true;
    }
    return false;
}
