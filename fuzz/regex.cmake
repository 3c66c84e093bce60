vantrel_fuzz(regex core_pattern core_text core_string)
