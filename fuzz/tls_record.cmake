vantrel_fuzz(tls_record crypto_tls crypto runtime_log runtime_timer runtime_clock core_text core_string runtime_sync)
# The handshake roles and the server's settings are not built yet: the test
# stand-ins take their place.
target_sources(tls_record_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/tls_handshake_stub.cpp
                                       ${CMAKE_SOURCE_DIR}/tests/support/settings_stub.cpp)
