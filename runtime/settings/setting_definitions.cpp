// The name and default value of every numbered setting, by number, made from
// the list of settings.
#include "runtime/settings/settings.h"

// A retired number keeps its place in the list.
#define VANTREL_SETTING_NAME(name, default_value)
#define VANTREL_SETTING_GAP(number) \
    static_assert(number_of(setting::unused_##number) == number, "a retired setting keeps its number");
VANTREL_SETTING_LIST(VANTREL_SETTING_NAME, VANTREL_SETTING_GAP)
#undef VANTREL_SETTING_NAME
#undef VANTREL_SETTING_GAP

const setting_definition setting_definitions[registry_count] = {
#define VANTREL_SETTING_DEFINITION(name, default_value) {#name, default_value},
#define VANTREL_SETTING_GAP(number) {"", ""},
    VANTREL_SETTING_LIST(VANTREL_SETTING_DEFINITION, VANTREL_SETTING_GAP)
#undef VANTREL_SETTING_DEFINITION
#undef VANTREL_SETTING_GAP
};
