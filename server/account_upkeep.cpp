// The hooks of the start-up's database work and of the midnight events.
#include "server/account_upkeep.h"

#include "runtime/sync/boundary.h"

account_upkeep_duties account_upkeep_hooks;
VANTREL_BOUNDARY(account_upkeep_hooks, cleanup_wipers, normalize_domain_numbers, set_domain_log_levels, delete_alias,
                 delete_account, get_extension_value, set_extension_value, account_name, account_address,
                 account_domain, account_from, is_extension, format_phone_number, normalize_phone_number,
                 get_domain_timezone, get_user_timezone, add_extlog, delete_registration, send_cseq_load, send_kept_bindings,
                 rearm_scheduled_conferences, send_extension_status, send_cdr_list_email, send_domain_status_email,
                 send_acd_cdr_email)
