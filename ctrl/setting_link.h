// The control half's end of the settings store's announcement: every
// setting write reaches the engine's copy as a Setting command.
#pragma once

// Fills setting_announce_hooks (runtime/settings/settings.h).
void register_setting_link();
