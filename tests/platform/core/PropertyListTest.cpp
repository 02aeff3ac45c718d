#include "platform/core/PropertyList.h"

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
