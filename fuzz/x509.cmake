vantrel_fuzz(x509 crypto_x509)
