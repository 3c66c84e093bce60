vantrel_fuzz(xml_tree core_xml core_string runtime_sync)
