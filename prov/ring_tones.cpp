// The ring-tone table, empty until the description is loaded.
#include "prov/ring_tones.h"

std::map<str, ringtone_entry>& ringtones = *new std::map<str, ringtone_entry>;
