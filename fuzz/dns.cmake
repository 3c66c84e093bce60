vantrel_fuzz(dns runtime_dns runtime_net runtime_timer runtime_log runtime_clock core_json core_text core_string
             runtime_sync)
