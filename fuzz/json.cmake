vantrel_fuzz(json core_json core_string)
