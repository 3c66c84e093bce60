vantrel_fuzz(sip_message sip_message runtime_settings server)
# The fuzzer switches compact headers on and off through the engine's settings.
target_sources(sip_message_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/engine_setting_util.cpp)
