// CSTA capability answers and device queries.
#include "web/soap/csta/csta_device_queries.h"

#include <algorithm>
#include <set>

#include "core/text/random.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "web/server/connection.h"
#include "web/server/csta_input.h"
#include "web/server/csta_names.h"
#include "web/server/session.h"
#include "web/soap/csta/csta_request.h"
#include "web/soap/csta/csta_sessions.h"

namespace {

constexpr int cross_ref_id_length = 20;
// The largest XML a frame carries: its 16-bit length counts the 8 bytes of
// its head as well.
constexpr int max_frame_xml = 0xFFFF - 8;

const char* const switching_function_caps =
    "<switchingSubDomainName>CtiServer</switchingSubDomainName><manufacturerName>quorlin</manufacturerName>"
    "<profiles><basicTelephonyProfile>true</basicTelephonyProfile></profiles><deviceIDFormat/><swDomainFeatures/>"
    "<swAppearanceAddressability/><swAppearanceTypes/><ignoreUnsupportedParameters>ignoreParameters"
    "</ignoreUnsupportedParameters><connectionView>fixed</connectionView><maxLengthParameters><accountInfo>128"
    "</accountInfo><authCode>128</authCode><agentID>128</agentID><agentPassword>128</agentPassword>"
    "<callIDInConnectionID>128</callIDInConnectionID><correlatorData>128</correlatorData><privateData>128"
    "</privateData><deviceIdentifiers>128</deviceIdentifiers><userData>128</userData><buttonLabel>128"
    "</buttonLabel><lampLabel>128</lampLabel><charactersToSend>128</charactersToSend></maxLengthParameters>";

const char* const csta_features =
    "<supportedServices><capExchangeServList><getSwitchingFunctionCaps/><getSwitchingFunctionDevices/>"
    "</capExchangeServList><systemStatServList><requestSystemStatus/><systemStatus/></systemStatServList>"
    "<monitoringServList><monitorStart/><monitorStop/></monitoringServList><snapshotServList><snapshotDevice/>"
    "</snapshotServList><callControlServList><answerCall/><clearConnection/><deflectCall/><holdCall/><makeCall/>"
    "<retrieveCall/><singleStepTransfer/></callControlServList></supportedServices><supportedEvents>"
    "<callControlEvtsList><connectionCleared/><delivered/><diverted/><established/><failed/><held/><netwReached/>"
    "<retrieved/><serviceInitiated/><transferred/></callControlEvtsList></supportedEvents>";

const char* const logical_device_lists =
    "<logDevServList><callControlServList><acceptCall /><alternateCall /><answerCall /><callBack />"
    "<clearConnection /><consultationCall /><holdCall /><makeCall /><reconnectCall /><retrieveCall />"
    "</callControlServList><callAssociatedServList></callAssociatedServList><logicalServList><getDoNotDisturb />"
    "<getForwarding /><setDoNotDisturb /><setForwarding /></logicalServList></logDevServList><logDevEvtsList>"
    "<callControlEvtsList><connectionCleared /><delivered /><established /><held /><offered /><originated />"
    "<serviceInitiated /></callControlEvtsList><callAssociatedEvtsList></callAssociatedEvtsList><logicalEvtsList>"
    "<doNotDisturb /><forwarding /></logicalEvtsList></logDevEvtsList><deviceMaintEvtsList><backInService />"
    "<outOfService /></deviceMaintEvtsList>";

str segment_document(const str& cross_ref_id, bool last, const str& devices)
{
    return str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SwitchingFunctionDevices xmlns=\"%S\">"
                        "<serviceCrossRefID>%m</serviceCrossRefID><lastSegment>%S</lastSegment><deviceList>%s"
                        "</deviceList></SwitchingFunctionDevices>",
                        str::make_arg(csta::ns_ed4), str::make_arg(cross_ref_id),
                        str::make_arg(last ? "true" : "false"), str::make_arg(devices));
}

}  // namespace

void csta_get_switching_function_caps(csta_request& request)
{
    request.answer_xml(str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetSwitchingFunctionCapsResponse "
                                    "xmlns=\"%S\">%S</GetSwitchingFunctionCapsResponse>",
                                    str::make_arg(csta::ns_ed4), str::make_arg(switching_function_caps)));
}

void csta_get_csta_features(csta_request& request)
{
    request.answer_xml(str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetCSTAFeaturesResponse "
                                    "xmlns=\"%S\" xmlns:xsi=\"%S\">%S</GetCSTAFeaturesResponse>",
                                    str::make_arg(csta::ns_application_session),
                                    str::make_arg(csta::ns_schema_instance), str::make_arg(csta_features)));
}

void csta_get_logical_device_information(csta_request& request)
{
    const csta_fields fields(request.body);
    const int account = find_account_by_address(fields.value("device"));
    // Another tenant's devices are answered as unknown ones.
    if (account == 0 || !csta_may_see(request.own_session(), account)) {
        request.answer_error(csta::invalid_device_id);
        return;
    }
    const str address = account_address(account);
    const std::set<int> bindings = account_registrations(account, str());
    bool addressable = false;
    str physical;
    for (int row : bindings) {
        const str instance = registrations.get(row, registrations_col::instance);
        if (instance.empty()) {
            physical += str::sprintf("<deviceID>%m</deviceID>", str::make_arg(address));
        } else {
            addressable = true;
            // "<urn:uuid:" and ">" around the identifier.
            const str inner = instance.length() > 11 ? instance.midstr(10, instance.length() - 11) : str();
            physical += str::sprintf("<deviceID>%m;instance=%m</deviceID>", str::make_arg(address),
                                     str::make_arg(inner));
        }
    }
    request.answer_xml(str::sprintf(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><GetLogicalDeviceInformationResponse xmlns=\"%S\">  "
        "<deviceCategory>station</deviceCategory><hasPhysicalElement>%S</hasPhysicalElement>%S"
        "<otherPhysicalDeviceList>%s</otherPhysicalDeviceList><appearanceAddressable>%S</appearanceAddressable>"
        "<appearanceType>selectedStandard</appearanceType></GetLogicalDeviceInformationResponse>",
        str::make_arg(csta::ns_ed4), str::make_arg(bindings.empty() ? "false" : "true"),
        str::make_arg(logical_device_lists), str::make_arg(physical), str::make_arg(addressable ? "true" : "false")));
}

void csta_snapshot_device(csta_request& request)
{
    request.answer_xml(str::sprintf("<?xml version=\"1.0\" encoding=\"utf-8\"?><SnapshotDeviceResponse xmlns=\"%S\">"
                                    "<crossRefIDorSnapshotData><snapshotData /></crossRefIDorSnapshotData>"
                                    "</SnapshotDeviceResponse>",
                                    str::make_arg(csta::ns_ed4)));
}

void csta_get_switching_function_devices(csta_request& request)
{
    request.cross_ref_id = random_string(cross_ref_id_length);
    request.answer_xml(str::sprintf("<?xml version=\"1.0\" encoding=\"utf-8\"?><GetSwitchingFunctionDevicesResponse "
                                    "xmlns=\"%S\"><serviceCrossRefID>%m</serviceCrossRefID>"
                                    "</GetSwitchingFunctionDevicesResponse>",
                                    str::make_arg(csta::ns_ed4), str::make_arg(request.cross_ref_id)));
}

std::set<str> csta_device_names(int domain)
{
    std::set<str> names;
    if (domain <= 0) return names;
    for (int account : select_accounts(users_col::domain, str(domain, 1), users_col::type, str("extensions")))
        names.insert(account_name(account));
    return names;
}

std::vector<str> csta_device_list_segments(const str& cross_ref_id, const std::set<str>& names,
                                           const str& domain_name)
{
    const int frame_room = max_frame_xml - segment_document(cross_ref_id, false, str()).length();
    std::vector<str> segments;
    str devices;
    for (const str& name : names) {
        const str device = str::sprintf("<device><deviceID>%m@%m</deviceID></device>", str::make_arg(name),
                                        str::make_arg(domain_name));
        if (!devices.empty() && devices.length() + device.length() > frame_room) {
            segments.push_back(segment_document(cross_ref_id, false, devices));
            devices.clear();
        }
        // Names and domain names are far shorter than a frame; one that is
        // not would make a frame that cannot be sent, so it is left out.
        if (device.length() <= frame_room) devices += device;
    }
    segments.push_back(segment_document(cross_ref_id, true, devices));
    return segments;
}

str csta_send_switching_function_devices(const str& cross_ref_id, http_request& connection)
{
    const auto found = http_sessions.find(connection.session_id);
    const int domain = found == http_sessions.end() ? 0 : found->second.variable("domain").to_int();
    str frames;
    for (const str& segment : csta_device_list_segments(cross_ref_id, csta_device_names(domain), domain_name(domain)))
        frames += csta_frame(str(csta::unsolicited_invoke_id), segment);
    return frames;
}
