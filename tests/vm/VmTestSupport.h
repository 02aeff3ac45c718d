#pragma once

#include "InputDevices.h"
#include "UsbGadget.h"
#include "common/SwiftcrestIdentifiers.h"


// The mouse's identity as the build knows it.
inline UsbGadget::Identity mouseIdentity()
{
    UsbGadget::Identity identity;
    identity.vendor = static_cast<std::uint16_t>(kSwiftcrestVendorID);
    identity.product = static_cast<std::uint16_t>(kSwiftcrestProductID);
    return identity;
}

// The event node the kernel's HID driver made for the gadget.
inline std::optional<InputNode> kernelMouseNode()
{
    const auto identity = mouseIdentity();
    return findInputNode([&](const InputNode& node) {
        return !node.isVirtual && node.vendor == identity.vendor && node.product == identity.product;
    });
}
