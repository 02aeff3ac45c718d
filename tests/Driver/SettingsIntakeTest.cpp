/*
 * Tests how the driver takes in settings through setProperties and what it sends to the mouse. A
 * fixture puts a simulated mouse behind a USB device, attaches the driver as the device's client
 * and the HID system as the driver's client, and tears this down in reverse. Tests set
 * dictionaries built by a helper, then read the driver's fields and the control requests the
 * simulated mouse recorded. The four-byte settings word goes out only when it changes, again after
 * a failed send, and again on wake. Other tests cover class registration, the button-bit tables
 * and how the primary button is read from the HID system.
 */
#include "Driver/KavriSwiftcrestDusklineDriver.h"
#include "Driver/ModuleInfo.h"
#include "platform/devices/SimulatedMouse.h"
#include "platform/iokit/IOHIDSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

using sc::core::make;
using sc::core::Ref;
using Driver = com_kavri_driver_KavriSwiftcrestDusklineDriver;

namespace {

using Value = std::variant<std::int64_t, std::string, std::vector<std::vector<std::uint8_t>>>;

// Builds an OSDictionary from key/value pairs: integers become 32-bit OSNumbers, strings become
// OSStrings, and byte lists become an OSArray of OSData, the form ButtonMappings takes.
Ref<OSDictionary> dictionary(std::initializer_list<std::pair<const char*, Value>> entries)
{
    auto d = make<OSDictionary>();
    for (const auto& [key, value] : entries) {
        if (auto* n = std::get_if<std::int64_t>(&value)) {
            d->set(key, OSNumber::int32(*n));
        } else if (auto* s = std::get_if<std::string>(&value)) {
            d->set(key, make<OSString>(*s));
        } else {
            auto array = make<OSArray>();
            for (const auto& item : std::get<2>(value)) array->append(make<OSData>(item));
            d->set(key, array);
        }
    }
    return d;
}

// A driver on a simulated mouse, with the HID system as its client.
class DriverFixture : public ::testing::Test {
protected:
    // The backend is set first, so the device already has a mouse behind it when the driver is
    // attached and handed the device for requests.
    DriverFixture()
    {
        device->setBackend(&mouse);
        driver->attach(device.get());
        hidSystem->attach(driver.get());
        driver->setUsbDevice(device.get());
    }
    // Undoes the constructor in reverse order, so each detach removes a link its attach made, and
    // the backend is cleared while the device still exists.
    ~DriverFixture() override
    {
        driver->setUsbDevice(nullptr);
        hidSystem->detach(driver.get());
        driver->detach(device.get());
        device->setBackend(nullptr);
    }

    IOReturn set(std::initializer_list<std::pair<const char*, Value>> entries)
    {
        return driver->setProperties(dictionary(entries).get());
    }
    // Collects the data of every request the mouse recorded, in order and including failed ones,
    // as the counts after failNextRequests show.
    std::vector<std::vector<std::uint8_t>> sentWords() const
    {
        std::vector<std::vector<std::uint8_t>> words;
        for (const auto& r : mouse.receivedRequests()) words.push_back(r.data);
        return words;
    }

    // Declared first so it is destroyed last, after the device that points to it as its backend.
    sc::devices::SimulatedMouse mouse;
    Ref<IOUSBDevice> device = make<IOUSBDevice>();
    Ref<Driver> driver = make<Driver>();
    Ref<IOHIDSystem> hidSystem = make<IOHIDSystem>();
};

} // namespace

TEST(DriverClass, IsRegisteredUnderItsNameBelowTheHidDriver)
{
    // The class must be found by name in the runtime registry, derive directly from IOUSBHIDDriver
    // and be allocatable as itself.
    const OSMetaClass* meta = OSMetaClass::getMetaClassWithName("com_kavri_driver_KavriSwiftcrestDusklineDriver");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->getSuperClass(), &IOUSBHIDDriver::gMetaClass);
    EXPECT_TRUE(meta->isKindOf("IOService"));
    Ref<OSObject> made = Ref<OSObject>::adopt(meta->alloc());
    EXPECT_NE(OSDynamicCast(Driver, made.get()), nullptr);
    EXPECT_STREQ(kDriverModuleIdentifier, "com.kavri.driver.KavriSwiftcrestLTDriver");
    EXPECT_STREQ(kDriverModuleVersion, "2.0.2");
    EXPECT_EQ(Driver::kHalfFixed, 0x8000);
}

TEST(DriverClass, ButtonBitsOfInputsThreeAndFourAreNotInBitOrder)
{
    // Inputs three and four map to bits 0x10 and 0x08 in that order; the left-handed table differs
    // only in swapping the first two bits.
    const UInt32 right[] = {0x01, 0x02, 0x04, 0x10, 0x08, 0, 0};
    const UInt32 left[] = {0x02, 0x01, 0x04, 0x10, 0x08, 0, 0};
    for (int i = 0; i < kInputCount; ++i) {
        EXPECT_EQ(Driver::rightMouseIds[i], right[i]) << i;
        EXPECT_EQ(Driver::leftMouseIds[i], left[i]) << i;
    }
}

TEST_F(DriverFixture, StartsNeutralUntilTheFirstSet)
{
    const auto f = driver->fields();
    for (UInt32 t : f.mapTypes) EXPECT_EQ(t, 0u);
    EXPECT_EQ(f.sensitivityX, 0);
    EXPECT_EQ(f.scrollWheelSpeed, 0);
    EXPECT_EQ(f.lastSettingsWord, 0u);
    EXPECT_FALSE(f.masterSensitivityOn);
}

TEST_F(DriverFixture, SettingsWordBytes)
{
    struct Case {
        const char* what;
        std::initializer_list<std::pair<const char*, Value>> set;
        std::vector<std::uint8_t> bytes; // little-endian word
    };
    // Byte 0 holds the polling code, byte 1 the resolution code, byte 2 the profile and byte 3 the
    // lights. Polling 0 gives 3, 2 gives 1 and 3 gives 0, and the resolution code also depends on
    // DeviceVersion, as the cases show. Every case whose word would otherwise be all zero also
    // sets a profile, so each expected word is nonzero.
    const Case cases[] = {
        {"resolution 0, version absent", {{"Resolution", 0}}, {0, 3, 0, 0}},
        {"resolution 0, version 2", {{"Resolution", 0}, {"DeviceVersion", 2}}, {0, 4, 0, 0}},
        {"resolution 3, version 1", {{"Resolution", 3}, {"DeviceVersion", 1}}, {0, 1, 0, 0}},
        {"resolution 3, version 2", {{"Resolution", 3}, {"DeviceVersion", 2}}, {0, 1, 0, 0}},
        {"resolution 2, version 7", {{"Resolution", 2}, {"DeviceVersion", 7}}, {0, 2, 0, 0}},
        {"polling 0, 1, 2", {{"PollingRate", 0}}, {3, 0, 0, 0}},
        {"polling 2", {{"PollingRate", 2}}, {1, 0, 0, 0}},
        {"polling 3 gives 0, profile keeps the word", {{"PollingRate", 3}, {"ProfileNumber", 4}}, {0, 0, 4, 0}},
        {"lights", {{"GlowLogoOn", 1}, {"ScrollLightOn", 7}}, {0, 0, 0, 3}},
        {"light 256 has low byte 0", {{"GlowLogoOn", 256}, {"ProfileNumber", 1}}, {0, 0, 1, 0}},
        {"everything",
         {{"Resolution", 1}, {"PollingRate", 0}, {"GlowLogoOn", 1}, {"ScrollLightOn", 1}, {"ProfileNumber", 2},
          {"DeviceVersion", 2}},
         {3, 3, 2, 3}},
        {"profile above 255 cannot switch the lights", {{"ProfileNumber", 0x301}}, {0, 0, 1, 0}},
        {"resolution -1 is out of range", {{"Resolution", -1}, {"ProfileNumber", 5}}, {0, 0, 5, 0}},
    };
    for (const auto& c : cases) {
        // Each case uses a fresh driver with no last word, so no case's word can be held back as a
        // repeat of the previous case's word.
        auto fresh = make<Driver>();
        fresh->setUsbDevice(device.get());
        // Counted before the set, because every case sends through the same simulated mouse.
        const auto before = mouse.receivedRequests().size();
        EXPECT_EQ(fresh->setProperties(dictionary(c.set).get()), kIOReturnSuccess);
        auto requests = mouse.receivedRequests();
        ASSERT_EQ(requests.size(), before + 1) << c.what;
        EXPECT_EQ(requests.back().data, c.bytes) << c.what;
        fresh->setUsbDevice(nullptr);
    }
}

TEST_F(DriverFixture, SettingsRequestBlock)
{
    set({{"ProfileNumber", 1}});
    auto requests = mouse.receivedRequests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    // 0x21 with 0x09 is the USB HID class SET_REPORT request to an interface; the length of 4
    // matches the settings word.
    EXPECT_EQ(r.requestType, 0x21);
    EXPECT_EQ(r.request, 0x09);
    EXPECT_EQ(r.value, 0x0010);
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(r.length, 4);
    EXPECT_EQ(r.noDataTimeout, 5000u);
    EXPECT_EQ(r.completionTimeout, 0u);
    // Profile 1 sits in byte 2 of the little-endian bytes {0, 0, 1, 0}, which gives 0x00010000.
    EXPECT_EQ(driver->fields().lastSettingsWord, 0x00010000u);
}

TEST_F(DriverFixture, AWordIsSentOnceAndAgainAfterAFailure)
{
    set({{"Resolution", 1}, {"ProfileNumber", 2}});
    set({{"Resolution", 1}, {"ProfileNumber", 2}});
    // The repeated set builds the same word, so no second request goes out.
    EXPECT_EQ(sentWords().size(), 1u);

    mouse.failNextRequests(1);
    EXPECT_EQ(set({{"Resolution", 2}, {"ProfileNumber", 2}}), kIOReturnSuccess); // failure not passed on
    EXPECT_EQ(driver->fields().lastSettingsWord, 0x00020200u); // the old word stays (first version: code 2)
    set({{"Resolution", 2}, {"ProfileNumber", 2}});
    // Three requests: the first word, the failed one and its retry; resolution 2 gives code 1 in
    // byte 1, hence 0x00020100.
    EXPECT_EQ(sentWords().size(), 3u);
    EXPECT_EQ(driver->fields().lastSettingsWord, 0x00020100u);

    set({{"Resolution", 1}, {"ProfileNumber", 2}}); // back to the first word: it differs from the last
    EXPECT_EQ(sentWords().size(), 4u);
}

TEST_F(DriverFixture, AfterWakingTheLastAcceptedWordIsSentAgain)
{
    // Nothing accepted yet: nothing to send.
    EXPECT_EQ(driver->message(kIOMessageSystemHasPoweredOn, device.get()), kIOReturnSuccess);
    EXPECT_TRUE(sentWords().empty());

    set({{"Resolution", 1}, {"ProfileNumber", 2}});
    EXPECT_EQ(driver->message(kIOMessageSystemHasPoweredOn, device.get()), kIOReturnSuccess);
    // Waking resends the last accepted word with the same bytes.
    EXPECT_EQ(sentWords().size(), 2u);
    EXPECT_EQ(sentWords()[1], sentWords()[0]);
    EXPECT_EQ(driver->message(0xE0000010, device.get()), kIOReturnUnsupported); // other messages are not ours

    // The mouse did not take it: its settings are unknown, so the same settings go out on the next set.
    mouse.failNextRequests(1);
    // Unlike setProperties, the message call passes a failed resend on to its caller.
    EXPECT_NE(driver->message(kIOMessageSystemHasPoweredOn, device.get()), kIOReturnSuccess);
    set({{"Resolution", 1}, {"ProfileNumber", 2}});
    // Four requests: the set, the wake resend, the failed wake resend and this set, which goes out
    // even though its word equals the last accepted one.
    EXPECT_EQ(sentWords().size(), 4u);
    EXPECT_EQ(driver->fields().lastSettingsWord, 0x00020200u);
}

TEST_F(DriverFixture, NoWordForSetsWithoutHardwareSettings)
{
    set({{"Sensitivity", 0xA0000}});
    set({{"Unknown", 1}});
    // Neither Sensitivity nor an unknown key affects the settings word, so no request is sent.
    EXPECT_TRUE(mouse.receivedRequests().empty());
    EXPECT_EQ(driver->fields().sensitivityX, 0xA0000);
}

TEST_F(DriverFixture, WithoutAUsbDeviceTheOtherKeysStillCount)
{
    driver->setUsbDevice(nullptr);
    EXPECT_EQ(set({{"ProfileNumber", 2}, {"Otfs", 1}, {"ScrollWheelSpeed", 0x18000}}), kIOReturnSuccess);
    EXPECT_TRUE(mouse.receivedRequests().empty());
    EXPECT_TRUE(driver->fields().otfsEnabled);
    EXPECT_EQ(driver->fields().scrollWheelSpeed, 0x18000);
    // A direct send without a device returns kIOReturnNotAttached.
    EXPECT_EQ(driver->sendDeviceRequest(0x10000), kIOReturnNotAttached);
}

TEST_F(DriverFixture, SensitivitiesFollowTheMasterSwitch)
{
    set({{"Sensitivity", 0x50000}});
    EXPECT_EQ(driver->fields().sensitivityY, 0x50000);
    set({{"MasterSensitivityOn", 1}, {"MasterSensitivityX", 0x20000}});
    EXPECT_EQ(driver->fields().sensitivityX, 0x20000);
    EXPECT_EQ(driver->fields().sensitivityY, 0x50000);
    set({{"Sensitivity", 0x90000}}); // the switch persists: Sensitivity is ignored now
    EXPECT_EQ(driver->fields().sensitivityX, 0x20000);
    EXPECT_EQ(driver->fields().sensitivityY, 0x50000);
    set({{"MasterSensitivityOn", 0}, {"Sensitivity", 0x90000}, {"MasterSensitivityY", 0x10000}});
    EXPECT_EQ(driver->fields().sensitivityX, 0x90000);
    EXPECT_EQ(driver->fields().sensitivityY, 0x90000);
}

TEST_F(DriverFixture, FlagsKeepTheirValuesAcrossSetsWithoutTheirKeys)
{
    set({{"HIDPointerButtonMode", 1}, {"Otfs", 2}});
    set({{"Sensitivity", 1}});
    EXPECT_TRUE(driver->fields().leftHanded);
    EXPECT_TRUE(driver->fields().otfsEnabled);
    set({{"HIDPointerButtonMode", 2}, {"Otfs", 0}});
    EXPECT_FALSE(driver->fields().leftHanded);
    EXPECT_FALSE(driver->fields().otfsEnabled);
}

TEST_F(DriverFixture, KeysOfTheWrongTypeAreSkipped)
{
    set({{"Sensitivity", 0x30000}, {"Otfs", 1}});
    // Strings for numeric keys and a number for ButtonMappings are each skipped, the set still
    // succeeds, and a string Resolution sends no word.
    EXPECT_EQ(set({{"Sensitivity", std::string("fast")}, {"Otfs", std::string("1")}, {"Resolution", std::string("2")},
                   {"ButtonMappings", std::int64_t{5}}}),
              kIOReturnSuccess);
    EXPECT_EQ(driver->fields().sensitivityX, 0x30000);
    EXPECT_TRUE(driver->fields().otfsEnabled);
    EXPECT_TRUE(mouse.receivedRequests().empty());
}

TEST_F(DriverFixture, APropertiesObjectThatIsNotADictionaryIsRefused)
{
    // A non-dictionary object and null are both refused, and nothing is sent.
    EXPECT_EQ(driver->setProperties(OSNumber::int32(1).get()), kIOReturnBadArgument);
    EXPECT_EQ(driver->setProperties(nullptr), kIOReturnBadArgument);
    EXPECT_TRUE(mouse.receivedRequests().empty());
}

TEST_F(DriverFixture, ButtonMappingsGiveMapTypesAndTheSecondaryType)
{
    set({{"ButtonMappings",
          std::vector<std::vector<std::uint8_t>>{{0}, {1}, {5, 4, '1'}, {3, '9'}, {5, 3}, {10}, {11}}}});
    auto f = driver->fields();
    EXPECT_EQ(f.mapTypes, (std::array<UInt32, 7>{0, 1, 5, 3, 5, 10, 11}));
    EXPECT_EQ(f.secondaryMapType, 3u); // the last type-5 input counts

    set({{"ButtonMappings", std::vector<std::vector<std::uint8_t>>{{5}, {200}}}}); // type 5 without nesting
    f = driver->fields();
    EXPECT_EQ(f.secondaryMapType, 0u);
    EXPECT_EQ(f.mapTypes, (std::array<UInt32, 7>{5, 200, 5, 3, 5, 10, 11})); // fewer entries set only theirs

    set({{"Sensitivity", 1}}); // without the key nothing changes
    EXPECT_EQ(driver->fields().mapTypes, f.mapTypes);
}

TEST_F(DriverFixture, MalformedButtonMappingsChangeNothing)
{
    const std::vector<std::vector<std::uint8_t>> seven{{0}, {1}, {5, 4}, {3}, {4}, {10}, {11}};
    set({{"ButtonMappings", seven}});
    const auto before = driver->fields();

    // An eighth entry or an empty entry rejects the whole array, so the types and the secondary
    // type stay as they were.
    auto eight = seven;
    eight.push_back({12});
    auto withEmpty = seven;
    withEmpty[3].clear();
    for (const auto& bad : {eight, withEmpty}) {
        set({{"ButtonMappings", bad}});
        EXPECT_EQ(driver->fields().mapTypes, before.mapTypes);
        EXPECT_EQ(driver->fields().secondaryMapType, before.secondaryMapType);
    }

    // A single valid entry still changes nothing when another element of the array is not data.
    auto mixed = dictionary({});
    auto array = make<OSArray>();
    array->append(make<OSData>(std::vector<std::uint8_t>{12}));
    array->append(make<OSString>("not data"));
    mixed->set("ButtonMappings", array);
    driver->setProperties(mixed.get());
    EXPECT_EQ(driver->fields().mapTypes, before.mapTypes);
}

TEST_F(DriverFixture, PrimaryButtonComesFromTheHidSystemsButtonMode)
{
    struct Case {
        Ref<OSObject> mode; // null: key absent
        UInt8 primary;
    };
    // Mode 1 makes button 2 primary; mode 2, a missing key, a string, or a parameters property
    // that is not a dictionary gives button 1. 257 is read through its low byte, 1.
    const Case cases[] = {
        {nullptr, 1},
        {OSNumber::int32(2), 1},
        {OSNumber::int32(1), 2},
        {OSNumber::int32(257), 2}, // read as 8 bits
        {make<OSString>("1"), 1},
    };
    for (const auto& c : cases) {
        hidSystem->setParameter(kIOHIDPointerButtonModeKey, c.mode.get());
        EXPECT_EQ(driver->getPrimaryButton(), c.primary);
    }
    hidSystem->setProperty(kIOHIDParametersKey, OSNumber::int32(1).get()); // not a dictionary
    EXPECT_EQ(driver->getPrimaryButton(), 1);
}

TEST_F(DriverFixture, PrimaryButtonWalksTheWholeClientChain)
{
    // driver -> nub -> HID system: the HID system need not be the first client.
    hidSystem->detach(driver.get());
    auto nub = make<IOService>();
    nub->attach(driver.get());
    hidSystem->attach(nub.get());
    hidSystem->setParameter(kIOHIDPointerButtonModeKey, OSNumber::int32(1).get());
    // The button mode is found through the nub, one client further along the chain.
    EXPECT_EQ(driver->getPrimaryButton(), 2);
    hidSystem->detach(nub.get());
    nub->detach(driver.get());
    // With no HID system among the clients, button 1 is the fallback.
    EXPECT_EQ(driver->getPrimaryButton(), 1);
    // Restores the fixture's wiring, so the destructor's detach finds the link it expects.
    hidSystem->attach(driver.get());
}
