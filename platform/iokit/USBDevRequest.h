#pragma once

#include "platform/core/BaseTypes.h"

// One USB control request, as both the driver and user-space programs describe it.
struct IOUSBDevRequest {
    UInt8 bmRequestType = 0;
    UInt8 bRequest = 0;
    UInt16 wValue = 0;
    UInt16 wIndex = 0;
    UInt16 wLength = 0;
    void* pData = nullptr;
    UInt32 wLenDone = 0;
};
