// Each character is drawn uniformly from its alphabet with the kernel's
// generator (random_range rejects the biased top of the range), so a
// password carries its full 16 x log2(69) bits.
#include "server/random_credentials.h"

#include <cstring>

#include "core/text/random.h"

namespace {

const char password_alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";
const char pin_alphabet[] = "0123456789";
constexpr int password_length = 16;
constexpr int pin_length = 10;

str draw(const char* alphabet, int length)
{
    const uint32_t size = uint32_t(std::strlen(alphabet));
    str result;
    for (int i = 0; i < length; i++) result += alphabet[random_range(0, size)];
    return result;
}

}  // namespace

str random_password()
{
    return draw(password_alphabet, password_length);
}

str random_pin()
{
    return draw(pin_alphabet, pin_length);
}
