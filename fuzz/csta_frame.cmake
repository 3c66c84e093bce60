vantrel_fuzz(csta_frame web_server)
