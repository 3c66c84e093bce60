vantrel_fuzz(sip_intake wiring sip_routing sip_registration sip_transaction sip_transport sip_message server)
# Settings are set through the engine's store; the call-leg stand-in and the
# control half's registrar stand-in are switched in by a control byte of the
# input.
target_sources(sip_intake_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/engine_setting_util.cpp
                                       ${CMAKE_SOURCE_DIR}/tests/support/call_legs_stub.cpp
                                       ${CMAKE_SOURCE_DIR}/tests/support/control_registrar_stub.cpp)
# Seed corpus: the RFC 4475 torture messages behind three sets of control
# bytes (UDP; TCP with the stand-ins; TLS with the stand-ins and the timers),
# all with our domains known, the stand-ins answering and source 192.0.2.7:5060.
#   ./build-fuzz/fuzz/sip_intake_fuzz build-fuzz/fuzz/sip_intake_corpus build-fuzz/fuzz/sip_intake_seeds
set(sip_intake_seeds ${CMAKE_CURRENT_BINARY_DIR}/sip_intake_seeds)
file(GLOB sip_intake_messages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/data/rfc4475/*.dat)
add_custom_command(
  OUTPUT ${sip_intake_seeds}/stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${sip_intake_seeds}
  COMMAND sh -c "for f in \"$0\"/*.dat; do b=$(basename \"$f\"); printf '\\004\\050\\007\\023\\304' > \"$1/udp-$b\"; printf '\\105\\050\\007\\023\\304' > \"$1/tcp-$b\"; printf '\\306\\050\\007\\023\\304' > \"$1/tls-$b\"; for t in udp tcp tls; do cat \"$f\" >> \"$1/$t-$b\"; done; done; touch \"$1/stamp\""
          ${CMAKE_SOURCE_DIR}/tests/data/rfc4475 ${sip_intake_seeds}
  DEPENDS ${sip_intake_messages}
  VERBATIM)
add_custom_target(sip_intake_fuzz_seeds DEPENDS ${sip_intake_seeds}/stamp)
add_dependencies(sip_intake_fuzz sip_intake_fuzz_seeds)
