#pragma once

#include "platform/devices/LogOutput.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/RegistryServer.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/InProcessTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The agent's view of an in-process HID system whose OS input is logged, one line per event.
struct HidEventsFixture : ::testing::Test {
    HidEventsFixture() { sc::iokit::setRegistryTransport(std::make_shared<sc::iokit::InProcessTransport>(server)); }
    ~HidEventsFixture() override { sc::iokit::setRegistryTransport(nullptr); }

    std::vector<std::string> lines() { return output.takeLines(); }

    sc::devices::LogOutput output;
    sc::iokit::Kernel kernel{IOWorkQueue::Mode::Inline, &output};
    sc::iokit::RegistryServer server{kernel};
};

using Lines = std::vector<std::string>;
