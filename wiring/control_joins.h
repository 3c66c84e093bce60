// The control half's boundaries whose members come from several units:
// the start-up and main-loop duties, the accounts' and the registrar's,
// and the account upkeep of the database upgrade and the midnight events.
// Parts of install_halves; once, on the main thread.
#pragma once

// The configuration load's, the forms', the failover monitor's and the
// main loop's duties.
void join_start_up_duties();
// The control registrar's and the accounts' duties, the queues' and
// mailboxes' notices and the engine's written files.
void join_account_features();
// The part of it that gives the database upgrade, the start-up checks and
// the midnight events their account operations, and installs the midnight
// events into the maintenance thread.
void join_account_upkeep();
