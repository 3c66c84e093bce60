vantrel_fuzz(dhcp server)
