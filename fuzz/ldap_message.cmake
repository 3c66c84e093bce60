vantrel_fuzz(ldap_message web_ldap web_server server)
