// The fixed texts of the CSTA interface: the namespace URIs its messages
// declare, the invoke id of messages that answer no request, the error codes
// answered to clients and the forwarding types. Shared by the frame reader
// here and the CSTA services above it, so that a URI is written once.
#pragma once

namespace csta {

// ECMA-323 editions: edition 4 is the protocol the interface speaks; the
// message waiting, do not disturb and forwarding answers name edition 3,
// the agent state answer edition 5 and the presence answer edition 6, the
// editions that define those services.
inline constexpr const char* ns_ed3 = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";
inline constexpr const char* ns_ed4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";
inline constexpr const char* ns_ed5 = "http://www.ecma-international.org/standards/ecma-323/csta/ed5";
inline constexpr const char* ns_ed6 = "http://www.ecma-international.org/standards/ecma-323/csta/ed6";
// ECMA-354 application sessions, and the XML Schema instance namespace its
// answers declare beside it.
inline constexpr const char* ns_application_session =
    "http://www.ecma-international.org/standards/ecma-354/appl_session";
inline constexpr const char* ns_schema_instance = "http://www.w3.org/2001/XMLSchema-instance";

// Events and the device list that follows GetSwitchingFunctionDevices.
inline constexpr const char* unsolicited_invoke_id = "9999";

// Error codes, written into the error answer's operation element.
inline constexpr const char* invalid_session_id = "invalidSessionID";
inline constexpr const char* server_resources_busy = "serverResourcesBusy";
inline constexpr const char* service_not_supported = "serviceNotSupported";
inline constexpr const char* invalid_device_id = "invalidDeviceID";
inline constexpr const char* invalid_called_device_id = "invalidCalledDeviceID";
inline constexpr const char* invalid_call_id = "invalidCallID";
inline constexpr const char* invalid_monitor_object = "invalidMonitorObject";
inline constexpr const char* privilege_violation = "privilegeViolation";
inline constexpr const char* invalid_monitor_cross_ref_id = "invalidMonitorCrossRefID";
inline constexpr const char* invalid_forwarding_type = "invalidForwardingType";
inline constexpr const char* invalid_device_state = "invalidDeviceState";
inline constexpr const char* invalid_agent_group = "invalidAgentGroup";

// Forwarding types of the ForwardingEvent and of Get/SetForwarding.
inline constexpr const char* forward_immediate = "forwardImmediate";
inline constexpr const char* forward_busy = "forwardBusy";
inline constexpr const char* forward_no_answer = "forwardNoAns";

// The application id whose sessions get the inbound, callType and CMC
// elements in EstablishedEvent.
inline constexpr const char* listener_application_id = "Zentu CSTA listener";

}  // namespace csta
