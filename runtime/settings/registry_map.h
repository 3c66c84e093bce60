// Every named setting under its name, for the page templates, which make the
// settings available to pages by name.
#pragma once
#include <map>

#include "core/string/str.h"

// Sets map[name] to the stored value of every named setting (the raw text:
// setting codec_preference is not normalised), replacing entries of the same name.
void registry_map(std::map<str, str>& map);
