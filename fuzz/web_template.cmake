vantrel_fuzz(web_template web_templates web_server server db core_text core_string runtime_sync)
