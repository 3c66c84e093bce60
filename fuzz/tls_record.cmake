vantrel_fuzz(tls_record crypto_tls)
