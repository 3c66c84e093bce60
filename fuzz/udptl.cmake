vantrel_fuzz(udptl media_ports)
