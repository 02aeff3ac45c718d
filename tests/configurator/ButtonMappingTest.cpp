/*
 * Tests how a button-mapping record is read from bytes and written back, which fields a read fills
 * in, how type changes are approved by a preferences controller, and the helpers that convert
 * between arrays of raw data and arrays of records. Records are read with initWithData and written
 * with toData; the first byte is the map type, and some types carry text or a nested record after
 * it. A fake controller holding seven records approves or refuses type changes and counts change
 * notices. Death tests check the assertion messages for a wrong element kind and an index outside
 * the array.
 */
#include "configurator/ButtonMapping.h"
#include "common/MappingData.h"

#include <gtest/gtest.h>

#include <string>

using sc::core::Array;
using sc::core::Data;
using sc::core::make;
using sc::core::Ref;

namespace {

// Each int is truncated to its low 8 bits by the cast, so 200 stays 200 but 256 would become 0.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<std::uint8_t> v;
    for (int b : list) v.push_back(static_cast<std::uint8_t>(b));
    return v;
}

// `head` is taken by value, so the caller's vector is left as it was; the text's chars are
// appended as raw bytes.
std::vector<std::uint8_t> withText(std::vector<std::uint8_t> head, const std::string& text)
{
    head.insert(head.end(), text.begin(), text.end());
    return head;
}

// Copies the bytes of the toData result into a vector so EXPECT_EQ can compare them with the
// expected bytes and print them on failure.
std::vector<std::uint8_t> dataOf(const ButtonMapping& record)
{
    auto d = record.toData();
    return {d->bytes().begin(), d->bytes().end()};
}

// Stands in for the preferences controller: holds seven records and agrees to a type change
// only when some input keeps the click afterwards.
class SevenInputs final : public MappingPrefsController {
public:
    // Each record's type is set with forceMapType before this controller is attached, so setting
    // up the records never consults isValidMapType.
    explicit SevenInputs(std::array<int, 7> types)
    {
        for (std::size_t i = 0; i < 7; ++i) {
            records[i] = make<ButtonMapping>();
            records[i]->forceMapType(types[i]);
            records[i]->setPrefsController(this);
        }
    }
    // Uses the proposed type for the record being changed and the current type for every other
    // record, and approves if any of them ends up 0. With {0,1,1,1,1,10,11}, asking record 0 for
    // type 4 leaves no 0 and is refused; once record 1 is 0, the same request is approved.
    bool isValidMapType(int mapType, ButtonMapping* mapping) override
    {
        for (const auto& r : records) {
            if ((r.get() == mapping ? mapType : r->mapType()) == 0) return true;
        }
        return false;
    }
    // Counts calls so the tests can check how many notices a setter sent.
    void notifyMappingPrefsChange() override { ++notices; }

    std::array<Ref<ButtonMapping>, 7> records;
    int notices = 0;
};

} // namespace

// Byte 0 is the map type. Types 3, 6 and 7 keep their trailing text, type 5 reads the next byte
// and text as a nested record, and types 0, 1, 8, 14 and 200 drop whatever follows the type byte.
TEST(ButtonMapping, DataRoundTrips)
{
    const std::string macro = "567,520,264,311,2048,100";
    struct Case {
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out; // what toData writes back
    };
    const Case cases[] = {
        {bytes({0}), bytes({0})},
        {withText(bytes({3}), "11776"), withText(bytes({3}), "11776")},
        {bytes({3}), bytes({3})},                                 // empty aux text
        {withText(bytes({5, 4}), macro), withText(bytes({5, 4}), macro)},
        {bytes({5}), bytes({5})},                                 // type 5 without its nested record
        {bytes({1, 9, 9}), bytes({1})},                           // no payload for types without one
        {bytes({8, 1}), bytes({8})},
        {bytes({14, 0}), bytes({14})},
        {bytes({200, 1, 2}), bytes({200})},
        {withText(bytes({6}), "16384"), withText(bytes({6}), "16384")},
        {withText(bytes({7}), "20480"), withText(bytes({7}), "20480")},
    };
    for (const auto& c : cases) {
        auto record = ButtonMapping::initWithData(c.in);
        // Streaming the first input byte labels a failing case with its type.
        EXPECT_EQ(dataOf(*record), c.out) << int(c.in[0]);
    }
}

TEST(ButtonMapping, ReadingGivesTheRightFields)
{
    // Type 3 without text reads as aux data that is present but empty, unlike type 200, whose aux
    // data is absent.
    auto key = ButtonMapping::initWithData(bytes({3}));
    EXPECT_EQ(key->mapType(), 3);
    ASSERT_TRUE(key->auxData());
    EXPECT_EQ(*key->auxData(), ""); // empty string, not absent

    auto odd = ButtonMapping::initWithData(bytes({200, 1}));
    EXPECT_EQ(odd->mapType(), 200);
    EXPECT_FALSE(odd->auxData());
    EXPECT_EQ(odd->advMapping(), nullptr);

    // For type 5, the byte 4 and the text go into the nested advMapping record; the outer record
    // keeps no aux data of its own and otfs reads false.
    auto macroOtfs = ButtonMapping::initWithData(withText(bytes({5, 4}), "520"));
    EXPECT_FALSE(macroOtfs->auxData());
    ASSERT_NE(macroOtfs->advMapping(), nullptr);
    EXPECT_EQ(macroOtfs->advMapping()->mapType(), 4);
    EXPECT_EQ(*macroOtfs->advMapping()->auxData(), "520");
    EXPECT_FALSE(macroOtfs->otfs());

    // Empty data has no type byte to read: it reads as a new record.
    auto empty = ButtonMapping::initWithData(std::vector<std::uint8_t>{});
    EXPECT_EQ(empty->mapType(), 0);
    EXPECT_EQ(dataOf(*empty), bytes({0}));
}

TEST(ButtonMapping, NonAsciiTextGivesNoPayload)
{
    // The bytes 0xC3 0xA9 are not ASCII, so reading drops the whole text, and writing the same
    // string through setAuxData emits only the type byte.
    auto read = ButtonMapping::initWithData(bytes({4, '5', 0xC3, 0xA9}));
    EXPECT_FALSE(read->auxData());
    ButtonMapping record;
    record.forceMapType(4);
    record.setAuxData(std::string("5\xC3\xA9"));
    EXPECT_EQ(dataOf(record), bytes({4}));
}

TEST(ButtonMapping, SetOtfsTurnsAMacroIntoMacroWithOtfs)
{
    // Record 2 has type 4 and record 3 has type 3; records 0, 1 and 4 keep type 0, so the
    // controller approves every change made here.
    SevenInputs inputs({0, 0, 4, 3, 0, 10, 11});
    auto& macro = *inputs.records[2];
    macro.setAuxData("567,311");
    // Resets the count so that only the notices sent by setOtfs are counted.
    inputs.notices = 0;
    // On type 4, setOtfs(true) turns the record into type 5 with a nested type-4 record that holds
    // the macro text, as the expected bytes {5, 4, "567,311"} show.
    macro.setOtfs(true);
    EXPECT_EQ(macro.mapType(), 5);
    EXPECT_TRUE(macro.otfs());
    EXPECT_EQ(dataOf(macro), withText(bytes({5, 4}), "567,311"));
    EXPECT_EQ(inputs.notices, 1); // the nested record has no controller, so one notice only

    auto& key = *inputs.records[3];
    // On type 3, otfs is only a flag, and the type stays 3.
    key.setOtfs(true);
    EXPECT_EQ(key.mapType(), 3);
    EXPECT_TRUE(key.otfs());

    macro.setOtfs(false); // does not turn 5 back into 4
    EXPECT_EQ(macro.mapType(), 5);
    EXPECT_FALSE(macro.otfs());
}

TEST(ButtonMapping, SetMapTypeAsksTheController)
{
    // Only record 0 has type 0, so any change that takes it away from 0 is refused.
    SevenInputs inputs({0, 1, 1, 1, 1, 10, 11});
    inputs.records[0]->setMapType(kMapTypeMacro); // would leave no click
    EXPECT_EQ(inputs.records[0]->mapType(), 0);
    EXPECT_EQ(inputs.notices, 0);

    // Approved because record 1 itself becomes 0; one notice is sent.
    inputs.records[1]->setMapType(kMapTypeClick);
    EXPECT_EQ(inputs.records[1]->mapType(), 0);
    EXPECT_EQ(inputs.notices, 1);
    inputs.records[0]->setMapType(kMapTypeMacro); // now input 1 keeps the click
    EXPECT_EQ(inputs.records[0]->mapType(), 4);
    EXPECT_EQ(inputs.notices, 2);

    ButtonMapping orphan; // without a controller nothing changes
    orphan.setMapType(kMapTypeOff);
    EXPECT_EQ(orphan.mapType(), 0);
}

TEST(ButtonMappingSupport, ConvertsArraysBothWaysInInputOrder)
{
    // Elements in input order: type 0, type 3 with text, and type 10.
    auto data = make<Array>();
    data->append(make<Data>(bytes({0})));
    data->append(make<Data>(withText(bytes({3}), "4096")));
    data->append(make<Data>(bytes({10})));
    auto records = ButtonMappingSupport::mappingArray(*data);
    ASSERT_EQ(records->count(), 3u);
    EXPECT_EQ(sc::core::dynamicCast<ButtonMapping>(records->at(1))->mapType(), 3);
    // Converting back must give an array equal, element by element, to the input array.
    auto back = ButtonMappingSupport::mappingDataArray(*records);
    EXPECT_TRUE(sc::core::isEqual(back.get(), data.get()));
}

TEST(ButtonMappingSupport, AnElementThatIsNotDataIsAbsent)
{
    auto data = make<Array>();
    data->append(make<sc::core::String>("not mapping data"));
    EXPECT_EQ(ButtonMappingSupport::mappingAtIndex(*data, 0), nullptr);
    // mappingArray keeps the slot with a new record, so positions stay input indices.
    auto records = ButtonMappingSupport::mappingArray(*data);
    ASSERT_EQ(records->count(), 1u);
    EXPECT_EQ(sc::core::dynamicCast<ButtonMapping>(records->at(0))->mapType(), 0);
}

TEST(ButtonMappingSupportDeathTest, AddingSomethingThatIsNotARecordStops)
{
    // The second element is Data, not a record, so mappingDataArray hits its assertion.
    auto records = make<Array>();
    records->append(make<ButtonMapping>());
    records->append(make<Data>(bytes({0})));
    // The regex is anchored at both ends, so the whole message must match: the file name, a line
    // number, the assertion text and a newline.
    EXPECT_DEATH(ButtonMappingSupport::mappingDataArray(*records),
                 "^ButtonMapping\\.cpp:[0-9]+: failed assertion `\\[mapping isKindOfClass:\\[ButtonMapping class\\]\\]'\n");
}

TEST(ButtonMappingSupportDeathTest, IndexOutsideTheArrayStops)
{
    // An empty array makes index 0 out of range.
    auto data = make<Array>();
    EXPECT_DEATH(ButtonMappingSupport::mappingAtIndex(*data, 0), "failed assertion `index < array.count\\(\\)'");
}
