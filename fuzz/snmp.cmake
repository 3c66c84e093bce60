vantrel_fuzz(snmp server)
