// Passwords and PINs that nobody chose: for new domains, for accounts whose
// credentials are too weak, for generated credentials asked for by forms and
// the REST interface, for the database upgrade and the first start.
#pragma once
#include "core/string/str.h"

// 16 characters of "0123456789", the letters of both cases and "!$+#*_-".
str random_password();
// 10 digits; may begin with 0, so it is always handled as text.
str random_pin();
