vantrel_fuzz(web_router web_server server)
