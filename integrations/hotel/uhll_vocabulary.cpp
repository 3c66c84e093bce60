// The texts of the hotel link's enumerations, indexed by value.
#include "integrations/hotel/uhll_vocabulary.h"

namespace {

const char* const message_kind_texts[] = {"voice", "text", "fax", "package"};
const char* const room_status_texts[] = {"Unknown",           "room_cleaned",         "cleaning_required",
                                         "cleaning_in_progress", "inspection_required", "maintenance_required",
                                         "out_of_order",      "pick_up",              "passed_inspection",
                                         "failed_inspection", "cleaning_skipped"};
const char* const language_texts[] = {"en", "sp", "fr", "it", "jp", "de"};
const char* const service_class_texts[] = {"All Allowed", "All Restricted", "Toll Restricted", "Local Only",
                                           "Internal Only"};
const char* const flag_texts[] = {"false", "true"};
const char* const permission_texts[] = {"allowed", "disallowed"};
const char* const read_state_texts[] = {"marked_read", "marked_unread"};
const char* const vip_texts[] = {"Not a VIP", "VIP"};

template <int n>
constexpr uhll_enumeration table(const char* const (&texts)[n], int fallback)
{
    return uhll_enumeration{texts, n, fallback};
}

}  // namespace

int uhll_enumeration::from_text(const str& text) const
{
    for (int i = 0; i < count; i++)
        if (text == texts[i]) return i;
    return fallback;
}

const uhll_enumeration uhll_message_kind = table(message_kind_texts, 0);
// An unknown room status reads as needing maintenance, not as unknown.
const uhll_enumeration uhll_room_status = table(room_status_texts, 5);
const uhll_enumeration uhll_language = table(language_texts, 0);
const uhll_enumeration uhll_service_class = table(service_class_texts, 0);
const uhll_enumeration uhll_flag = table(flag_texts, 0);
const uhll_enumeration uhll_permission = table(permission_texts, 0);
const uhll_enumeration uhll_read_state = table(read_state_texts, 0);
const uhll_enumeration uhll_vip = table(vip_texts, 0);
