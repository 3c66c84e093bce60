// Language codes ("en", "de", "pt-BR") of the web interface for an account, a
// domain and the system, each falling back to the next wider one, and the
// system's audio language. Pages and prompts pick their files by these codes.
#pragma once

class str;

// The account's own language when it is an extension or a conference room
// that has one set; otherwise its domain's.
str get_user_web_language(int account);
// The domain's language, otherwise the system's. Domain 0 is the system.
str get_domain_web_language(int domain);
// Setting language_web, or "en".
str get_system_web_language();
// Setting language_audio, or "en".
str get_system_audio_language();

// A code that may name dictionary and prompt files: 1 to 16 ASCII letters,
// digits, "-" or "_". Any other text is passed over as if it were not set.
bool is_language_code(const str& code);
