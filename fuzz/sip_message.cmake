vantrel_fuzz(sip_message sip_message server)
# The engine's copy of the settings is not built yet: the test stand-in takes its place.
target_sources(sip_message_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/engine_settings_stub.cpp)
