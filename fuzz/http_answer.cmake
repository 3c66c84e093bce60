vantrel_fuzz(http_answer clients core_text core_string)
