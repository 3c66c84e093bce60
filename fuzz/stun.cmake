vantrel_fuzz(stun sip_transport runtime_log crypto core_text core_string runtime_sync)
