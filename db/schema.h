// The global tables of the control half: one object per table, living as long
// as the process, and the operations that declare their columns and storage
// and read their rows. Code reaches a table through its global here.
#pragma once

#include "db/table.h"
#include "runtime/sync/half_mutexes.h"

// Declares the tables read at start-up (the large ones only get their
// columns) and reads each right after its declaration. Runs from the
// configuration load, after the numbered settings; a restart runs it again.
void init_tables() REQUIRES(ctrl_run_mutex);
// Declares the call-record, recording, rate and outbound-list tables, which
// the background reader fills once the main loop runs.
void declare_large_tables();
// Declares the CSTA monitors, when the CSTA interface starts.
void declare_csta_monitors();

// The global of each named table carries the table's name; "login" is the one
// exception (agent_logins), since the C library exports a function login.
extern table domains;
extern table domain_alias;
extern table users;
extern table user_alias;
extern table admins;
extern table extensions;
extern table extlog;
extern table agent_logins;
extern table macs;
extern table cseqs;
extern table cells;
extern table attendants;
extern table autocallback;
extern table callingcards;
extern table hunts;
extern table hoots;
extern table srvflags;
extern table ivrnodes;
extern table acds;
extern table conferences;
extern table orbits;
extern table schedules;
extern table wipers;
extern table registrations;
extern table regidx;
extern table dial_plan;
extern table dial_plan_entry;
extern table cobjs;
extern table legs;
// Contacts from ActiveSync and CardDAV; memory-only and without a name.
extern table synced_contacts;
extern table adrbook;
extern table messages;
extern table trunks;
extern table colines;
extern table lamps;
extern table mohs;
extern table audiofiles;
extern table button_lists;
extern table buttons;
extern table pnp_parms;
extern table accesslist;
extern table webpages;
extern table certificates;
extern table locations;
extern table images;
extern table billcfg;
extern table billdata;
extern table billcatcfg;
extern table billcatdata;
extern table billcdr;
extern table billjob;
extern table cdrt;
extern table cdr;
extern table cdre;
extern table cdri;
extern table recs;
extern table rates;
extern table outbounds;
// Memory-only and without a name.
extern table csta_monitors;
