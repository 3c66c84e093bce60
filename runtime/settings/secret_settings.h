// Which numbered settings are secrets: the list the pages, the interfaces,
// provisioning and the configuration archive consult before they show,
// hand out or copy a setting's value.
#pragma once

// Settings no page may show and no archive may carry in the clear:
// passwords, tokens and the halves of the column key. Numbers outside 0 to
// registry_count - 1 count as secret.
bool secret_setting(int number);
