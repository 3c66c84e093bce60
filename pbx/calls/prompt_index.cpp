// The index of installed prompt files; it only grows while the process runs,
// so a prompt deleted later still counts until the next start.
#include "pbx/calls/prompt_index.h"

#include <list>
#include <set>
#include <vector>

#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/settings/settings.h"

namespace {

// Optional prompts: menu prompts that the attendant pages offer once
// installed, and mailbox prompts.
const char* const custom_prompts[] = {
    "aa_sales", "aa_support", "aa_accounting", "aa_investor", "aa_public", "aa_complain", "aa_marketing",
    "aa_procurement", "aa_repair", "aa_legal", "aa_reservations", "aa_laundry", "aa_housekeep", "aa_reception",
    "aa_roomservice", "aa_frontdesk", "aa_operator", "aa_customer", "aa_valet", "aa_fitness", "aa_healthclub",
    "aa_bar", "aa_medical", "aa_restaurant", "aa_airline", "aa_bus", "aa_shuttle", "aa_golf", "aa_tour",
    "aa_businesscenter", "aa_store", "aa_massage", "aa_luggage", "aa_concierge", "aa_bell_captain",
    "aa_voicemail", "aa_checkout", "aa_intcall", "aa_emergency", "aa_wakeup", "aa_toroom", "aa_other_inquiries",
    "aa_accounts_payable", "aa_accounts_receivables", "aa_bistro_division", "aa_branch_manager", "aa_equipment",
    "aa_food_service_manager", "aa_not_existing_customer", "aa_office_closed", "aa_place_order",
    "aa_please_note_options", "aa_receiving", "aa_receptionist", "aa_service_call", "aa_shipping",
    "aa_tech_support", "aa_warehouse", "aa_shipping_receiving", "aa_business_operation", "aa_business_dev",
    "aa_procurement2", "aa_std_practices", "aa_hr", "aa_president_office", "aa_national_account",
    "aa_ap_national_account", "aa_for_english", "aa_continue_english", "aa_for_french", "aa_setup_new_account",
    "aa_sales_division", "aa_retail_division", "aa_holiday", "aa_office_hours", "aa_welcome_1", "aa_welcome_2",
    "aa_welcome_3", "aa_welcome_4", "aa_welcome_5", "aa_coffee_operation", "aa_business_dev_national_account",
    "aa_talent_dev", "aa_hr_inquiries", "aa_national_account_billing", "aa_for_previous_menu",
    "aa_welcome_voicemail", "aa_national_procurement", "aa_more_info", "aa_other_sales_inquiries",
    "aa_payroll_benefit", "mb_to_move2", "mb_enter_choice2", "mb_saved2", "mb_to_mark_urgent", "mb_to_mark_private",
};

// Written at start-up and after an update, read by call logic, all under
// ctrl_run_mutex.
std::set<str>& installed_audio_files = *new std::set<str>;

str audio_path(const str& language, const str& name)
{
    return str::sprintf("audio_%s/%s.wav", str::make_arg(language), str::make_arg(name));
}

void append_word(str& list, const str& word)
{
    if (!list.empty()) list += ' ';
    list += word;
}

void replace_setting_quietly(setting which, const str& value)
{
    std::vector<str> values(registry_count);
    copy_registry_values(values.data());
    values[number_of(which)] = value;
    store_registry_values(values.data());
}

}  // namespace

void scan_audio_languages()
{
    std::list<dir_entry> entries;
    list_directory(entries, str("."));
    str tones, audio;
    for (const dir_entry& entry : entries) {
        if (!entry.is_dir || entry.name.leftstr(6) != "audio_" || entry.name == "audio_upload") continue;
        const str language = entry.name.midstr(6);
        if (language == "moh") continue;
        if (file_exists(entry.name + "/ringback.wav")) append_word(tones, language);
        if (file_exists(entry.name + "/bi_1.wav")) {
            append_word(audio, language);
            scan_custom_prompts(language);
        }
    }
    if (!tones.empty()) replace_setting_quietly(setting::languages_tones, tones);
    if (!audio.empty()) replace_setting_quietly(setting::languages_audio, audio);
}

void scan_custom_prompts(const str& language)
{
    for (const char* name : custom_prompts) add_installed_audio_file(str(name), language);
}

void add_installed_audio_file(const str& name, const str& language)
{
    const str path = audio_path(language, name);
    if (file_exists(path)) installed_audio_files.insert(path);
}

bool is_audio_file_installed(const str& prompt, const str& language)
{
    str name = prompt.field(1, '/');
    if (name.empty()) name = prompt;
    const int dot = name.find(str_view("."));
    if (dot >= 0) name = name.leftstr(dot);
    return installed_audio_files.count(audio_path(language, name)) != 0;
}

str get_domain_moh(int domain)
{
    const int chosen = domains.get(domain, domains_col::moh).to_int();
    if (chosen > 0 && mohs.exists(chosen)) {
        const str owner = mohs.get(chosen, mohs_col::domain);
        if (owner.empty() || owner == str(domain, 1))
            return format_moh_source(mohs.get(chosen, mohs_col::type), mohs.get(chosen, mohs_col::file));
    }
    const int shared = mohs.find(mohs_col::domain, str());
    if (shared != 0) return format_moh_source(mohs.get(shared, mohs_col::type), mohs.get(shared, mohs_col::file));
    return str("moh.wav");
}

str format_moh_source(const str& type, const str& file)
{
    if (type == "wavein") return str("wavein");
    if (type == "rtp") return str("rtp:") + file;
    return type + ":" + file;
}
