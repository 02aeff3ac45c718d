/*
 * Asks the daemon for a simulated mouse's recorded requests and keeps the data of those whose
 * requestType is 0x21, in the order the reply lists them.
 */
#include "SimulatedMouseRequests.h"

#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/RegistryClient.h"

std::vector<std::vector<std::uint8_t>> simulatedSettingsWords(const sc::core::Ref<OSObject>& mouse, bool& ok)
{
    IOReturn status = kIOReturnError;
    auto reply = sc::iokit::RegistryClient::shared().call("simRequests", {{"mouse", mouse}}, status);
    ok = reply && status == kIOReturnSuccess;
    std::vector<std::vector<std::uint8_t>> words;
    auto* requests = reply ? reply->getAs<OSArray>("requests") : nullptr;
    for (std::size_t i = 0; requests && i < requests->count(); ++i) {
        auto* request = OSDynamicCast(OSDictionary, requests->at(i));
        auto* type = request ? request->getAs<OSNumber>("requestType") : nullptr;
        auto* data = request ? request->getAs<OSData>("data") : nullptr;
        // An entry is left out without affecting ok if it is not a dictionary, lacks a number type
        // or a data field, or has another type.
        if (!type || type->int64Value() != 0x21 || !data) continue;
        words.emplace_back(data->bytes().begin(), data->bytes().end());
    }
    return words;
}
