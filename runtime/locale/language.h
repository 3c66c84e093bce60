// Language codes ("en", "de", "pt-BR") of the web interface and of prompts as
// the system settings give them; an account's and a domain's own codes fall
// back to these. Pages and prompts pick their files by these codes.
#pragma once

class str;

// Setting language_web, or "en".
str get_system_web_language();
// Setting language_audio, or "en".
str get_system_audio_language();

// A code that may name dictionary and prompt files: 1 to 16 ASCII letters,
// digits, "-" or "_". Any other text is passed over as if it were not set.
bool is_language_code(const str& code);
