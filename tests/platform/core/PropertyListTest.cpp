#include "platform/core/PropertyList.h"
#include "tests/platform/core/CraftedPropertyLists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string_view>
#include <unistd.h>

using namespace sc::core;

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Ref<Dictionary> sampleDictionary()
{
    auto mappings = make<Array>();
    mappings->append(make<Data>(std::vector<std::uint8_t>{0}));
    mappings->append(make<Data>(std::vector<std::uint8_t>{3, '4', '0', '9', '6'}));
    auto d = make<Dictionary>();
    d->set("ButtonMappings", mappings);
    d->set("Negative", Number::int32(-65536));
    d->set("Big", Number::int64(0x1'2345'6789));
    d->set("Real", Number::float64(2.5));
    d->set("On", Ref<Object>::retain(Boolean::trueValue()));
    d->set("Name", make<String>("Profil \xC3\xA9"));
    d->set("Nested", make<Dictionary>());
    return d;
}

} // namespace

TEST(PropertyList, RoundTripsEveryValueTypeInBothFormats)
{
    for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
        auto original = sampleDictionary();
        auto encoded = encodePropertyList(original.get(), format);
        ASSERT_TRUE(encoded.ok()) << encoded.error;
        auto decoded = readPropertyListAs<Dictionary>(encoded.bytes);
        ASSERT_TRUE(decoded) << decoded.error;
        EXPECT_TRUE(isEqual(decoded.value.get(), original.get()));
        // Files keep only integer or real.
        auto* n = dynamicCast<Dictionary>(decoded.value.get())->getAs<Number>("Negative");
        EXPECT_EQ(n->numberOfBits(), 64u);
        EXPECT_EQ(n->int64Value(), -65536);
    }
}

TEST(PropertyList, BadInputGivesAnErrorNotACrash)
{
    const std::string_view cases[] = {
        "",
        "not a plist",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
        "<plist version=\"1.0\"><integer>12</string></plist>",
        "bplist00\xff\xff\xff",
        "<plist version=\"1.0\"><date>2020-01-01T00:00:00Z</date></plist>",
        // A binary list with a string that hides a NUL where the library expects none (found by
        // fuzzing the registry frames): the library's copying accessor would abort the process.
        std::string_view("\x62\x70\x6c\x69\x73\x74\x30\x30\xd3\x01\x02\x03\x04\x05\x06\x56\x68\x61\x6e\x64\x6c\x36"
                         "\x5b\x02\x00\x40\x60\x00\x00\x11\x10\x01\x57\x72\x65\x6c\x65\x61\x73\x65\x10\x04\x08\x0f"
                         "\x16\x19\x23\x20\x28\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x07\x00"
                         "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x28",
                         81),
        // The same in a dictionary key.
        std::string_view("\x62\x70\x6c\x69\x73\x74\x30\x30\xd4\x01\x02\x03\x04\x05\x06\x07\x15\x56\x68\x61\x6e\x64"
                         "\x6c\x52\x65\x6f\x70\x5a\x70\x72\x6f\x70\x00\x00\x00\x01\x65\x73\x53\x73\x65\x71\x11\x10"
                         "\x01\x5d\x73\x65\x74\x50\x72\x6f\x70\x65\x72\x74\x69\x65\x73\xd5\x08\x09\x0a\x0b\x0c\x0d"
                         "\x11\x13\x13\x14\x5e\x42\x75\x74\x74\x6f\x6e\x4d\x61\x70\x70\x69\x6e\x67\x73\x54\x4e\x61"
                         "\x6d\x65\x52\x4f\x6e\x55\x52\x61\x74\x69\x6f\x5a\x52\x65\x73\x6f\x6c\x75\x74\x69\x6f\x6e"
                         "\xa3\x0e\x0f\x10\x41\x00\x44\x03\x31\x31\x37\x41\x0a\x51\x78\x09\x23\x3f\xf8\x00\x00\x00"
                         "\x00\x00\x00\x10\x01\x10\x02\x08\x11\x18\x1b\x26\x2a\x2d\x3b\x46\x55\x5a\x5d\x63\x6e\x72"
                         "\x74\x79\x7b\x7d\x7e\x87\x89\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00"
                         "\x16\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x8b",
                         193),
        // A key whose object offset points into the header, where the bytes read as a NUL.
        std::string_view("\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x00\x00\x61\x30\x00\x04\x25\x65\x66\x69\x6c"
                         "\x65\x4e\x75\x6d\x62\x65\x72\xd5\x04\x05\x06\x07\x08\x09\x0c\x0d\x0e\x0f\x5e\x42\x75\x74"
                         "\x74\x6f\x6e\x4d\x61\x70\x70\x69\x6e\x67\x73\x54\x4e\x61\x6d\x4f\x6e\x52\x65\x55\x61\x74"
                         "\x52\x69\x6f\x5a\x52\x65\x73\x6f\x6c\x75\x74\x69\x6f\x6e\xa2\x0a\x0b\x41\x00\x46\x03\x30"
                         "\x35\x38\x38\x38\x54\x57\x6f\x72\x6b\x09\x23\xbb\xf8\x00\x00\x00\x00\x00\x00\x10\x01\x10"
                         "\x28\x1d\x08\x0f\x0d\x02\x37\x3c\x3f\x45\x50\x53\x55\x5c\x61\x62\x6b\x6d\x00\x00\x00\x00"
                         "\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x11\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                         "\x00\x00\x00\x00\x00\x6f",
                         160),
    };
    for (auto text : cases) {
        auto result = readPropertyList(bytesOf(text));
        EXPECT_FALSE(result) << text;
        EXPECT_FALSE(result.error.empty()) << text;
    }
}

TEST(PropertyList, WrongRootTypeIsReported)
{
    auto result = readPropertyListAs<Dictionary>(bytesOf("<plist version=\"1.0\"><array/></plist>"));
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, "wrong type: array where dictionary was expected");
}

TEST(PropertyList, DeepNestingIsRefusedBothWays)
{
    std::string xml = "<plist version=\"1.0\">";
    for (int i = 0; i < kMaxPropertyListDepth + 2; ++i) xml += "<array>";
    for (int i = 0; i < kMaxPropertyListDepth + 2; ++i) xml += "</array>";
    xml += "</plist>";
    EXPECT_FALSE(readPropertyList(bytesOf(xml)));

    Ref<Array> root = make<Array>();
    Array* tip = root.get();
    for (int i = 0; i < kMaxPropertyListDepth + 2; ++i) {
        auto next = make<Array>();
        tip->append(next);
        tip = next.get();
    }
    EXPECT_FALSE(encodePropertyList(root.get(), PropertyListFormat::XML).ok());
}

TEST(PropertyList, ObjectsThatAreNotValuesCannotBeEncoded)
{
    struct Opaque final : Object {};
    auto array = make<Array>();
    array->append(make<Opaque>());
    auto encoded = encodePropertyList(array.get(), PropertyListFormat::Binary);
    EXPECT_FALSE(encoded.ok());
    EXPECT_NE(encoded.error.find("not a property-list value"), std::string::npos);
}

TEST(PropertyList, FilesRoundTripAndMissingFilesAreReported)
{
    char dir[] = "/tmp/sc-plist-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::filesystem::path path = std::filesystem::path(dir) / "domain.plist";
    std::string error;
    ASSERT_TRUE(writePropertyListFile(path, sampleDictionary().get(), error)) << error;
    auto read = readPropertyListFileAs<Dictionary>(path);
    ASSERT_TRUE(read) << read.error;
    EXPECT_TRUE(isEqual(read.value.get(), sampleDictionary().get()));

    auto missing = readPropertyListFile(path.parent_path() / "absent.plist");
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error.find("absent.plist"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// Reading costs work and memory in proportion to the input, whatever its offset table says.
TEST(PropertyList, CraftedBinaryListsCostWorkInProportionToTheirSize)
{
    // Every offset-table entry at one string: the string is checked once, not once per entry.
    const auto table = crafted::offsetTableAtOneString(1024 * 1024);
    PropertyListReadCost cost;
    auto read = readPropertyList(table, cost);
    ASSERT_TRUE(read) << read.error;
    ASSERT_NE(dynamicCast<String>(read.value.get()), nullptr);
    EXPECT_EQ(dynamicCast<String>(read.value.get())->value().size(), 512u * 1024);
    EXPECT_LE(cost.examined, table.size());
    EXPECT_LE(cost.built, propertyListBuildLimit(table.size()));

    // 2048 references to one 256 KiB string would build 512 MiB: refused after one look at it.
    const auto references = crafted::referencesToOneString(2048, 256 * 1024);
    cost = {};
    auto refused = readPropertyList(references, cost);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error.find("would build more than"), std::string::npos) << refused.error;
    EXPECT_LE(cost.examined, references.size());
    EXPECT_EQ(cost.built, 0u);

    // A list that shares a value a few times, as writers that unique their objects do, is fine.
    const auto shared = crafted::referencesToOneString(100, 1000);
    cost = {};
    auto array = readPropertyList(shared, cost);
    ASSERT_TRUE(array) << array.error;
    ASSERT_NE(dynamicCast<Array>(array.value.get()), nullptr);
    EXPECT_EQ(dynamicCast<Array>(array.value.get())->count(), 100u);
    EXPECT_LE(cost.built, propertyListBuildLimit(shared.size()));
}

TEST(PropertyList, BinaryListsThatContainThemselvesOrNestTooDeeplyAreRefused)
{
    std::vector<std::uint8_t> cycle = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA1, 0x00};
    crafted::finish(cycle, {8}, 1, 0); // an array holding itself

    // 300 arrays, each holding the next, the last empty.
    std::vector<std::uint8_t> chain = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t i = 0; i < 300; ++i) {
        offsets.push_back(chain.size());
        if (i + 1 < 300) {
            chain.push_back(0xA1);
            crafted::appendBigEndian(chain, i + 1, 2);
        } else {
            chain.push_back(0xA0);
        }
    }
    crafted::finish(chain, offsets, 2, 0);

    const struct {
        const std::vector<std::uint8_t>& bytes;
        const char* error;
    } cases[] = {
        {cycle, "property list holds a container inside itself"},
        {chain, "property list is nested too deeply"},
    };
    for (const auto& c : cases) {
        auto result = readPropertyList(c.bytes);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.error, c.error);
    }
}

// The parsing library frees its tree recursively: a list as deep as a file may be must be
// refused before it is parsed, or the stack overflows.
TEST(PropertyList, DeepXmlNestingIsRefusedBeforeParsing)
{
    const std::size_t levels = kMaxPropertyListSize / 16;
    std::string xml = "<plist version=\"1.0\">";
    xml.reserve(levels * 15 + 32);
    for (std::size_t i = 0; i < levels; ++i) xml += "<array>";
    for (std::size_t i = 0; i < levels; ++i) xml += "</array>";
    xml += "</plist>";
    auto result = readPropertyList(bytesOf(xml));
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, "property list is nested too deeply");
}

// A write never changes a string: what it could not carry exactly is refused at the call, and a
// read never yields such a string.
TEST(PropertyList, StringsAWriteWouldChangeAreRefusedBothWays)
{
    using namespace std::string_literals;
    const std::string unwritable[] = {
        "a\0b"s,        // a NUL: written as a C string it would be cut
        "caf\xE9",      // Latin-1, not UTF-8: the binary format would drop the byte
        "\xC0\x80",     // an overlong NUL
        "\xED\xA0\x80", // a UTF-16 surrogate
        "\xF4\x90\x80\x80", // past U+10FFFF
        "\xE2\x82",     // cut short
    };
    for (const auto& text : unwritable) {
        auto asValue = make<Dictionary>();
        asValue->set("key", make<String>(text));
        auto asKey = make<Dictionary>();
        asKey->set(text, make<String>("value"));
        for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
            auto value = encodePropertyList(asValue.get(), format);
            EXPECT_FALSE(value.ok()) << text;
            EXPECT_NE(value.error.find("a string"), std::string::npos) << value.error;
            auto key = encodePropertyList(asKey.get(), format);
            EXPECT_FALSE(key.ok()) << text;
            EXPECT_NE(key.error.find("a key"), std::string::npos) << key.error;
        }
        std::string error;
        EXPECT_FALSE(writePropertyListFile("/nonexistent/never-written.plist", asValue.get(), error));
        EXPECT_NE(error.find("cannot be stored"), std::string::npos) << error;
    }

    const std::string unreadable[] = {
        "<plist version=\"1.0\"><string>caf\xE9</string></plist>",
        "<plist version=\"1.0\"><dict><key>caf\xE9</key><true/></dict></plist>",
        "<plist version=\"1.0\"><string>&#xD800;</string></plist>",
        "<plist version=\"1.0\"><dict><key>a\0b</key><true/></dict></plist>"s,
        // A binary ASCII string with a byte past 0x7F: object, offset table, trailer.
        "bplist00\x54"s + "caf\xE9" + "\x08" + std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x01" +
            std::string(15, '\0') + "\x0D",
    };
    for (auto text : unreadable) {
        auto result = readPropertyList(bytesOf(text));
        EXPECT_FALSE(result) << text;
        EXPECT_TRUE(result.error.find("valid UTF-8") != std::string::npos ||
                    result.error.find("NUL character") != std::string::npos)
            << result.error;
    }

    // Text in every UTF-8 length comes back exactly.
    auto fine = make<Dictionary>();
    fine->set("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x90\xAD", make<String>("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x90\xAD"));
    for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
        auto encoded = encodePropertyList(fine.get(), format);
        ASSERT_TRUE(encoded.ok()) << encoded.error;
        auto decoded = readPropertyList(encoded.bytes);
        ASSERT_TRUE(decoded) << decoded.error;
        EXPECT_TRUE(isEqual(decoded.value.get(), fine.get()));
    }
}

// A value whose written form no reader would take back is not written: a preference file that
// large could never be read again, and a value sharing its containers would never finish.
TEST(PropertyList, ValuesTooLargeToReadBackAreNotWritten)
{
    Ref<Array> shared = make<Array>();
    shared->append(make<String>("leaf"));
    for (int level = 0; level < 64; ++level) { // 2^64 leaves once written out
        auto next = make<Array>();
        next->append(shared);
        next->append(shared);
        shared = next;
    }
    auto huge = make<Data>(std::vector<std::uint8_t>(kMaxPropertyListSize + 1));
    // Fits as bytes, but not as the base64 text of XML.
    auto large = make<Data>(std::vector<std::uint8_t>(kMaxPropertyListSize - 1024));
    const struct {
        const Object* value;
        PropertyListFormat format;
    } cases[] = {
        {shared.get(), PropertyListFormat::Binary},
        {huge.get(), PropertyListFormat::Binary},
        {large.get(), PropertyListFormat::XML},
    };
    for (const auto& c : cases) {
        auto encoded = encodePropertyList(c.value, c.format);
        EXPECT_FALSE(encoded.ok());
        EXPECT_NE(encoded.error.find("too large"), std::string::npos) << encoded.error;
    }
    auto asBinary = encodePropertyList(large.get(), PropertyListFormat::Binary);
    ASSERT_TRUE(asBinary.ok()) << asBinary.error;
    EXPECT_TRUE(readPropertyList(asBinary.bytes));
}
