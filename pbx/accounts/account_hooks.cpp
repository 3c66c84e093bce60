// The neighbours' entry points, null until the start-up wiring sets them.
#include "pbx/accounts/account_hooks.h"

#include "runtime/sync/boundary.h"

account_duties account_hooks;
VANTREL_BOUNDARY(account_hooks, resolve_button_users, button_list_deleted, setup_trunk, send_check_sync,
                 extension_column_changed, agent_login_all, agent_event_all, plan_wakeup, delete_scheduled_conference,
                 redirect_update_macs, update_mwi, find_user_by_cell, click_to_dial_link,
                 delete_domain_in_steps, account_may_dial)
