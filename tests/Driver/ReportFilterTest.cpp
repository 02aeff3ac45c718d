/*
 * Sends mouse reports through the driver's handleReport and checks what the HID system receives
 * and which 32-bit words reach interest handlers. FilterBench attaches a driver to an IOHIDSystem,
 * records each delivered report and each message word, and applies settings as a property
 * dictionary through setProperties. send clears both records first, so after each call they hold
 * only that report's results. A table of sequences covers most behaviour, each sequence in a fresh
 * bench so no held state carries over. Further tests cover settings changed during a hold, motion
 * and wheel scaling, short, empty and non-input reports, and scaling replaced by a subclass.
 */
#include "DriverTestSupport.h"
#include "common/DriverMessage.h"
#include "platform/iokit/IOHIDSystem.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using sc::core::make;
using sc::core::Ref;
using sc::test::Driver;
using sc::test::mappingArray;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An 8-byte report: buttons, wheel, and the 16-bit deltas (bytes 1 and 2 the mouse's own).
Bytes report(std::uint8_t buttons, std::int8_t wheel = 0, std::int16_t x = 0, std::int16_t y = 0)
{
    // The casts keep the two's-complement bits, so -300 (0xFED4) splits into 0xD4 then 0xFE.
    const auto ux = static_cast<std::uint16_t>(x);
    const auto uy = static_cast<std::uint16_t>(y);
    return {buttons, 0, 0, static_cast<std::uint8_t>(wheel), static_cast<std::uint8_t>(ux),
            static_cast<std::uint8_t>(ux >> 8), static_cast<std::uint8_t>(uy), static_cast<std::uint8_t>(uy >> 8)};
}

// Defaults for apply, indexed by input. Entries 5 and 6 belong to the wheel: the key-on-a-wheel
// sequence sets entry 5 and turns the wheel by +1.
struct Settings {
    std::array<std::uint8_t, 7> types{0, 1, 0, 0, 0, 10, 11};
    std::uint8_t secondary = 4;
    bool otfs = true;
    bool leftHanded = false;
    SInt32 sensitivity = 0xA0000;
    SInt32 wheelSpeed = 0x10000;
};

// A driver whose published reports and client messages are recorded, report by report.
template <class DriverClass = Driver>
class FilterBench {
public:
    // Attaching lets handled reports reach the system; the observer copies each delivered report,
    // and the interest handler collects each message word.
    FilterBench()
    {
        hidSystem->attach(driver.get());
        hidSystem->setReportObserver(
            [this](IOService*, std::span<const std::uint8_t> r) { delivered.emplace_back(r.begin(), r.end()); });
        driver->addInterestHandler([this](IOService*, UInt32 word, void*) { words.push_back(word); });
    }
    ~FilterBench()
    {
        // The observer captures this bench, so it is removed before the driver is detached.
        hidSystem->setReportObserver(nullptr);
        hidSystem->detach(driver.get());
    }

    void apply(const Settings& s)
    {
        // All five settings go in one dictionary; HIDPointerButtonMode 1 selects left-handed, and
        // 2 is sent otherwise.
        auto properties = make<OSDictionary>();
        properties->set("ButtonMappings",
                        mappingArray({s.types[0], s.types[1], s.types[2], s.types[3], s.types[4], s.types[5], s.types[6]},
                                     s.secondary));
        properties->set("Otfs", OSNumber::int32(s.otfs ? 1 : 0));
        properties->set("HIDPointerButtonMode", OSNumber::int32(s.leftHanded ? 1 : 2));
        properties->set("Sensitivity", OSNumber::int32(s.sensitivity));
        properties->set("ScrollWheelSpeed", OSNumber::int32(s.wheelSpeed));
        // Settings reach the driver only through its public setProperties, the same way as any
        // other property set.
        driver->setProperties(properties.get());
    }

    // Sends one report; what the OS received of it is in `delivered`, the messages in `words`.
    IOReturn send(Bytes bytes, IOHIDReportType type = kIOHIDReportTypeInput)
    {
        // Cleared first, so delivered and words hold only this report's effects.
        delivered.clear();
        words.clear();
        // The bytes stay in the bench, so the descriptor refers to storage that outlives the call
        // and the test can read what the driver left in it.
        sent = std::move(bytes);
        IOMemoryDescriptor descriptor(sent);
        return driver->handleReport(&descriptor, type, 0);
    }
    Bytes buttonsDelivered() const
    {
        Bytes buttons;
        // An empty delivered report is recorded as 0xEE, a value none of the sequences expects.
        for (const auto& r : delivered) buttons.push_back(r.empty() ? 0xEE : r[0]);
        return buttons;
    }

    // Both are made when the bench is built, before the constructor body attaches them.
    Ref<DriverClass> driver = make<DriverClass>();
    Ref<IOHIDSystem> hidSystem = make<IOHIDSystem>();
    Bytes sent;
    std::vector<Bytes> delivered;
    std::vector<UInt32> words;
};

struct Step {
    Bytes report;
    Bytes buttons;              // byte 0 of each report the OS received
    std::vector<UInt32> words;  // the client messages
};

struct Sequence {
    const char* what;
    Settings settings;
    std::vector<Step> steps;
};

// Default settings with only the map types and the otfs flag changed.
Settings types(std::array<std::uint8_t, 7> mapTypes, bool otfs = true)
{
    Settings s;
    s.types = mapTypes;
    s.otfs = otfs;
    return s;
}

TEST(ReportFilter, ButtonsAndWordsBySequence)
{
    Settings leftHanded;
    leftHanded.leftHanded = true;
    // Input 3 becomes type 5 with nested type 3, for the last sequence.
    Settings keyInFive = types({0, 1, 0, 5, 0, 10, 11});
    keyInFive.secondary = 3;

    // Inputs are bits of byte 0, as these sequences show: 0x01 is input 0, 0x02 input 1, 0x04
    // input 2, 0x10 input 3 and 0x08 input 4. Type 0 delivers 0x01 and type 1 delivers 0x02; a
    // double click gives three delivered reports for one sent.
    const Sequence sequences[] = {
        {"nothing pressed or turned: only scaled", {}, {{report(0, 0, 4, 4), {0x00}, {}}}},
        {"both clicks give both buttons", {}, {{report(0x03), {0x03}, {}}}},
        {"clicks swapped on the first two inputs",
         types({1, 0, 0, 0, 0, 10, 11}),
         {{report(0x01), {0x02}, {}}, {report(0x03), {0x03}, {}}, {report(0x02), {0x01}, {}}}},
        {"left-handed: physical 0x02 is input 0", leftHanded, {{report(0x02), {0x02}, {}}, {report(0x01), {0x01}, {}}}},
        {"macro: one message per press",
         types({0, 1, 0, 4, 0, 10, 11}),
         {{report(0x10), {0x00}, {0x00000300}},
          {report(0x10, 0, 3, 0), {0x00}, {}},
          {report(0x00), {0x00}, {}},
          {report(0x10), {0x00}, {0x00000300}}}},
        {"resolution and profile switches act like a macro",
         types({0, 1, 6, 0, 7, 10, 11}),
         {{report(0x04), {0x00}, {0x00000200}}, {report(0x0C), {0x00}, {0x00000400}}}},
        {"off removes only its own bit", types({0, 1, 0, 0, 12, 10, 11}), {{report(0x09), {0x01}, {}}}},
        {"pass-through keeps a macro held with it out of the report",
         types({0, 1, 9, 4, 0, 10, 11}),
         {{report(0x10), {0x00}, {0x00000300}}, {report(0x14), {0x04}, {}}}},
        {"pass-through pressed second keeps the first input's macro out",
         types({4, 9, 0, 0, 0, 10, 11}),
         {{report(0x01), {0x00}, {0x00000000}}, {report(0x03), {0x02}, {}}}},
        {"pass-through alone leaves the byte as received", types({0, 1, 9, 0, 0, 10, 11}), {{report(0x04), {0x04}, {}}}},
        {"undefined and placeholder types pass once, then drop",
         types({0, 1, 200, 13, 0, 10, 11}),
         {{report(0x04), {0x04}, {}}, {report(0x04, 0, 1, 0), {0x00}, {}}, {report(0x10), {0x10}, {}}}},
        {"each key is pressed and released on its own",
         types({0, 1, 0, 3, 3, 10, 11}),
         {{report(0x10), {0x00}, {0x00000300}},
          {report(0x18), {0x00}, {0x00000400}},
          {report(0x08), {0x00}, {0x00100300}},
          {report(0x08), {0x00}, {}},
          {report(0x00), {0x00}, {0x00100400}}}},
        {"a click pressed with a macro on another input still clicks",
         types({4, 0, 0, 0, 0, 10, 11}),
         {{report(0x03), {0x01}, {0x00000000}}, {report(0x02), {0x01}, {}}}},
        {"a click held through a key's release stays held",
         types({0, 1, 0, 3, 0, 10, 11}),
         {{report(0x10), {0x00}, {0x00000300}},
          {report(0x11), {0x01}, {}},
          {report(0x01, 0, 5, 5), {0x01}, {0x00100300}},
          {report(0x00), {0x00}, {}}}},
        {"a key on a wheel direction: a press per step, never held",
         types({0, 1, 0, 0, 0, 3, 11}),
         {{report(0, 1), {0x00}, {0x00000501}}, {report(0, 1), {0x00}, {0x00000501}}}},
        {"wheel with scroll types: no message", {}, {{report(0, 1), {0x00}, {}}, {report(0, -1), {0x00}, {}}}},
        {"profile button: once per press, with the wheel byte",
         {},
         {{report(0x80, -1), {0x80}, {0xFFFFFFFF}},
          {report(0x80, 0, 3, 0), {0x80}, {}},
          {report(0x00), {0x00}, {}},
          {report(0x80), {0x80}, {0xFFFFFF00}}}},
        {"double click: press, release, press", types({2, 1, 0, 0, 0, 10, 11}), {{report(0x01), {0x01, 0x00, 0x01}, {}}}},
        {"double click: in the report of its press with the mouse still, the primary button then held until "
         "the release",
         types({2, 1, 0, 0, 0, 10, 11}),
         {{report(0x01), {0x01, 0x00, 0x01}, {}},
          {report(0x01), {0x01}, {}},
          {report(0x01, 0, 3, 0), {0x01}, {}},
          {report(0x00), {0x00}, {}},
          {report(0x01, 0, 3, 0), {0x00}, {}},
          {report(0x01), {0x00}, {}},
          {report(0x00), {0x00}, {}}}},
        {"double click while the wheel turns: no button",
         types({2, 1, 0, 0, 0, 10, 11}),
         {{report(0x01, 1), {0x00}, {}}}},
        {"on-the-fly sensitivity begins once, ends on release",
         types({0, 1, 8, 0, 0, 10, 11}),
         {{report(0x04), {0x00}, {0x00020200}},
          {report(0x04, -1), {0x00}, {0x000002FF}},
          {report(0x05), {0x01}, {0x00000200}},
          {report(0x00), {0x00}, {0x00040200}}}},
        // The hold lasts until its own release, whatever else is pressed or released meanwhile.
        {"a key pressed and released during a hold leaves the hold going",
         types({0, 1, 5, 3, 0, 10, 11}),
         {{report(0x04), {0x00}, {0x00020200}},
          {report(0x14), {0x00}, {0x00000300}},
          {report(0x04), {0x00}, {0x00100300, 0x00000200}},
          {report(0x04, 1), {0x00}, {0x00000201}},
          {report(0x00), {0x00}, {0x00050200}}}},
        {"a click pressed during a hold neither ends nor restarts it",
         types({8, 1, 0, 0, 0, 10, 11}),
         {{report(0x01), {0x00}, {0x00020000}},
          {report(0x03), {0x02}, {}},
          {report(0x01), {0x00}, {0x00000000}},
          {report(0x00), {0x00}, {0x00040000}}}},
        {"a hold's button stays out of a chord with a click and a macro",
         types({8, 1, 0, 4, 0, 10, 11}),
         {{report(0x01), {0x00}, {0x00020000}},
          {report(0x03), {0x02}, {}},
          {report(0x13), {0x02}, {0x00000300}},
          {report(0x00), {0x00}, {0x00040000}}}},
        {"a click held through a hold's release stays held",
         types({0, 1, 8, 0, 0, 10, 11}),
         {{report(0x04), {0x00}, {0x00020200}},
          {report(0x05), {0x01}, {0x00000200}},
          {report(0x01), {0x01}, {0x00040200}},
          {report(0x00), {0x00}, {}}}},
        {"a key and a hold released together: each release has its word",
         types({0, 1, 8, 3, 0, 10, 11}),
         {{report(0x04), {0x00}, {0x00020200}},
          {report(0x14), {0x00}, {0x00000300}},
          {report(0x00), {0x00}, {0x00100300, 0x00040200}}}},
        // Its nested type being a key, the released input is pressed as a key and then released,
        // as its nested key (0x01 with 0x10) so the agent releases the key it pressed; it must not
        // be taken for a new hold, or it would cycle on every report.
        {"a type-5 input acting as a key is a tap at its release",
         keyInFive,
         {{report(0x10), {0x00}, {0x00020300}},
          {report(0x00), {0x00}, {0x00050300, 0x00110300}},
          {report(0x00), {0x00}, {}},
          {report(0x00, 0, 2, 2), {0x00}, {}}}},
    };

    // A fresh bench for each sequence keeps held keys and holds from carrying over; the sequence
    // name and step index locate any failure.
    for (const auto& sequence : sequences) {
        FilterBench<> bench;
        bench.apply(sequence.settings);
        for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step& step = sequence.steps[i];
            bench.send(step.report);
            EXPECT_EQ(bench.buttonsDelivered(), step.buttons) << sequence.what << ", report " << i;
            EXPECT_EQ(bench.words, step.words) << sequence.what << ", report " << i;
        }
    }
}

// The agent's overlay opened with the begin word closes only with the end word: a hold that
// began ends with it, whatever was set during the hold.
TEST(ReportFilter, AHoldWhoseInputChangesTypeEndsWithItsRelease)
{
    FilterBench<> bench;
    bench.apply(types({0, 1, 8, 0, 0, 10, 11}));
    bench.send(report(0x04));
    // The input becomes a plain click while its hold is still running.
    bench.apply(types({0, 1, 0, 0, 0, 10, 11}));
    // Still hidden: the running hold, not the new type, decides the button until it is released.
    bench.send(report(0x04));
    EXPECT_EQ(bench.buttonsDelivered(), Bytes{0x00});
    bench.send(report(0x00));
    EXPECT_EQ(bench.buttonsDelivered(), Bytes{0x00});
    EXPECT_EQ(bench.words, (std::vector<UInt32>{0x00040200}));
    // heldOtfsButton back at 0 shows the hold has fully ended.
    EXPECT_EQ(bench.driver->fields().heldOtfsButton, 0);
    // Only a new press after the release follows the new type: type 0 delivers 0x01.
    bench.send(report(0x04));
    EXPECT_EQ(bench.buttonsDelivered(), Bytes{0x01});
}

TEST(ReportFilter, AHoldOutlastsOnTheFlySensitivityBeingSwitchedOff)
{
    FilterBench<> bench;
    Settings s = types({0, 1, 5, 0, 0, 10, 11});
    bench.apply(s);
    bench.send(report(0x04));
    // otfs is switched off while the hold is running.
    s.otfs = false;
    bench.apply(s);
    // The wheel step now stays in the report (byte 3 is 0x01) instead of going into a word.
    bench.send(report(0x04, 1));
    EXPECT_EQ(bench.delivered.at(0), (Bytes{0x00, 0, 0, 0x01, 0, 0, 0, 0})); // its button stays hidden
    EXPECT_TRUE(bench.words.empty());
    bench.send(report(0x00));
    // The release still ends the hold with its word.
    EXPECT_EQ(bench.words, (std::vector<UInt32>{0x00050200}));
    // Pressed while switched off there is no hold to begin or end: the button passes and the
    // release plays the nested macro alone.
    bench.send(report(0x04));
    EXPECT_EQ(bench.buttonsDelivered(), Bytes{0x04});
    EXPECT_TRUE(bench.words.empty());
    bench.send(report(0x00));
    // With no hold, the release sends a different word from the hold's end word.
    EXPECT_EQ(bench.words, (std::vector<UInt32>{0x00010200}));
}

TEST(ReportFilter, MotionAndWheelBytes)
{
    FilterBench<> bench;
    Settings s;
    s.sensitivity = 0x50000;
    s.wheelSpeed = 0x30000;
    bench.apply(s);

    bench.send(report(0, 2, 300, 5));
    ASSERT_EQ(bench.delivered.size(), 1u);
    // X 300 -> 150 (byte 1 limited to 127), Y 5 -> 3 (byte 2 carries -3), wheel 2 -> 6.
    EXPECT_EQ(bench.delivered[0], (Bytes{0x00, 0x7F, 0xFD, 0x06, 150, 0, 3, 0}));

    bench.send(report(0, -1, -300, -5));
    // Traced: X -300 becomes -150 (0xFF6A) with byte 1 limited to -127 (0x81); Y -5 becomes -3
    // (0xFFFD) with byte 2 carrying +3; the wheel -1 becomes -3 (0xFD).
    EXPECT_EQ(bench.delivered[0], (Bytes{0x00, 0x81, 0x03, 0xFD, 0x6A, 0xFF, 0xFD, 0xFF}));
}

TEST(ReportFilter, TheWheelGoesIntoTheMessageWhileOnTheFlySensitivityIsHeld)
{
    FilterBench<> bench;
    bench.apply(types({0, 1, 8, 0, 0, 10, 11}));
    bench.send(report(0x04));
    // While held, the wheel step leaves the report (byte 3 is 0) and goes into the word's low
    // byte; motion 3 is delivered as 3 at the default sensitivity, with byte 1 set to 3.
    bench.send(report(0x04, 1, 3, 0));
    EXPECT_EQ(bench.words, (std::vector<UInt32>{0x00000201}));
    EXPECT_EQ(bench.delivered.at(0), (Bytes{0x00, 3, 0, 0x00, 3, 0, 0, 0}));
}

TEST(ReportFilter, TheSettingsAreNeverChangedByAReport)
{
    FilterBench<> bench;
    bench.apply(types({0, 1, 5, 8, 3, 6, 11}));
    const auto before = bench.driver->fields();
    // Presses, chords and releases over hold, otfs, key and profile inputs, each with a wheel
    // step; none may change the configured types.
    for (int buttons : {0x04, 0x0C, 0x1C, 0x18, 0x00, 0x08, 0x00, 0x80, 0x00}) {
        bench.send(report(static_cast<std::uint8_t>(buttons), 1));
        const auto now = bench.driver->fields();
        EXPECT_EQ(now.mapTypes, before.mapTypes) << buttons;
        EXPECT_EQ(now.secondaryMapType, before.secondaryMapType);
    }
}

TEST(ReportFilter, ReturnsTheBaseClassResult)
{
    FilterBench<> bench;
    EXPECT_EQ(bench.send(report(0x01)), kIOReturnSuccess);
    // Detached, the base class returns kIOReturnNotAttached, and the driver passes that result on.
    bench.hidSystem->detach(bench.driver.get());
    EXPECT_EQ(bench.send(report(0x01)), kIOReturnNotAttached);
    bench.hidSystem->attach(bench.driver.get());
    // A null descriptor gives kIOReturnBadArgument.
    EXPECT_EQ(bench.driver->handleReport(nullptr), kIOReturnBadArgument);
}

TEST(ReportFilter, ShortReportsAreNeverReadOrWrittenPastTheirEnd)
{
    for (std::size_t length = 0; length <= 8; ++length) {
        FilterBench<> bench;
        bench.apply(types({0, 1, 0, 3, 0, 10, 11}));
        // The report is the start of a larger buffer whose tail must stay as it is.
        std::array<std::uint8_t, 12> buffer{0x10, 0, 0, 1, 5, 0, 5, 0, 0xAA, 0xAA, 0xAA, 0xAA};
        const auto before = buffer;
        IOMemoryDescriptor descriptor(std::span<std::uint8_t>(buffer.data(), length));
        bench.driver->handleReport(&descriptor);
        // Every byte from length on is compared, so any write past the report shows.
        for (std::size_t i = length; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], before[i]) << length << ", " << i;
        if (length == 0) {
            // No button byte: handed on untouched, and no press state comes of it.
            EXPECT_TRUE(bench.words.empty());
            EXPECT_EQ(bench.driver->fields().heldKeyButton, 0);
        } else {
            // The key's button is removed even from a 1-byte report; the wheel byte (1) is in
            // the word only when the report has it.
            EXPECT_EQ(buffer[0], 0x00) << length;
            // Lengths 4 to 8 include byte 3.
            const UInt32 word = length > 3 ? 0x00000301 : 0x00000300;
            EXPECT_EQ(bench.words, (std::vector<UInt32>{word})) << length;
        }
        ASSERT_EQ(bench.delivered.size(), 1u);
        // The report is delivered at the same length it came in.
        EXPECT_EQ(bench.delivered[0].size(), length);
    }
}

TEST(ReportFilter, AnEmptyOrNonInputReportLeavesTheHeldKeyAlone)
{
    FilterBench<> bench;
    bench.apply(types({0, 1, 0, 3, 0, 10, 11}));
    // The key is pressed and stays held.
    bench.send(report(0x10));
    ASSERT_EQ(bench.driver->fields().heldKeyButton, 0x10);
    // An empty report has no button byte, so it cannot release the key.
    bench.send({});
    // A feature report is passed on unchanged and does not release the key.
    bench.send(report(0x00), kIOHIDReportTypeFeature);
    EXPECT_EQ(bench.sent, report(0x00));
    EXPECT_TRUE(bench.words.empty());
    EXPECT_EQ(bench.driver->fields().heldKeyButton, 0x10);
    // Only an input report without the key's bit releases it, with the release word.
    bench.send(report(0x00));
    EXPECT_EQ(bench.words, (std::vector<UInt32>{0x00100300}));
}

// Scaling goes through the virtual table, so a subclass can replace it.
class MirroringDriver : public Driver {
public:
    // Negates both deltas instead of scaling them.
    void filterMouse(SInt16* dx, SInt16* dy) override
    {
        *dx = static_cast<SInt16>(-*dx);
        *dy = static_cast<SInt16>(-*dy);
    }
    SInt8 filterScrollWheel(SInt8 delta) override { return static_cast<SInt8>(-delta); }
};

TEST(ReportFilter, ScalingIsCalledThroughTheVirtualTable)
{
    FilterBench<MirroringDriver> bench;
    bench.apply({});
    bench.send(report(0, 2, 10, 4));
    ASSERT_EQ(bench.delivered.size(), 1u);
    // Traced: wheel 2 becomes -2 (0xFE), X 10 becomes -10 (0xFFF6), and Y 4 becomes -4 (0xFFFC);
    // byte 1 gets -10 and byte 2 gets +4, Y negated as in MotionAndWheelBytes.
    EXPECT_EQ(bench.delivered[0], (Bytes{0x00, 0xF6, 0x04, 0xFE, 0xF6, 0xFF, 0xFC, 0xFF}));
}

} // namespace
