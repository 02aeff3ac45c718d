/*
 * Checks the kernel value types from the outside: a number keeps its bit width and reads back
 * truncated the way a store into that width would, containers share their elements when copied and
 * can form a reference cycle, deep equality compares contents rather than identity, and lookups
 * that miss give null. Each test builds values with make or the Number factories, then reads them
 * back through the accessors, isEqual and retainCount.
 */
#include "platform/core/KernelValues.h"
#include "platform/core/PropertyList.h"

#include <gtest/gtest.h>

using namespace sc::core;

// Each case pairs a factory with the width it must report and the int64 it must read back: 300 in
// 8 bits keeps 300 − 256 = 44, 0xFFFF0000 read as a signed 32-bit value is −65536, and 1.5 stored
// as float32 reads back as 1.
TEST(Values, NumberKeepsItsWidthAndTruncatesLikeATypedStore)
{
    struct Case {
        Ref<Number> number;
        unsigned bits;
        std::int64_t value;
    };
    const Case cases[] = {
        {Number::int8(300), 8, 44},
        {Number::int16(-1), 16, -1},
        {Number::int32(0xFFFF0000), 32, -65536},
        {Number::int64(0x1'0000'0000), 64, 0x1'0000'0000},
        {Number::float32(1.5), 32, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.number->numberOfBits(), c.bits);
        EXPECT_EQ(c.number->int64Value(), c.value);
    }
}

TEST(Values, KernelAccessorsReadTheLowBits)
{
    // 263 = 256 + 7, so the low 8 bits hold 7 while the low 32 keep all of 263; −1 in 32 bits
    // reads back unsigned as all ones.
    auto n = Number::int32(256 + 7);
    EXPECT_EQ(n->unsigned8BitValue(), 7);
    EXPECT_EQ(n->unsigned32BitValue(), 263u);
    EXPECT_EQ(Number::int32(-1)->unsigned32BitValue(), 0xFFFFFFFFu);
    EXPECT_EQ(Number::float64(1e300)->int64Value(), INT64_MAX); // saturates, no undefined conversion
}

TEST(Values, CopiesAreShallowAndShareElements)
{
    auto inner = make<Dictionary>();
    auto array = make<Array>();
    array->append(inner);
    array->append(inner); // one object, two places
    // The copy must hold the same Dictionary pointer in both slots, so a key set on inner
    // afterwards is seen through either slot of either array.
    auto copy = array->copy();
    inner->set("k", Number::int32(1));
    EXPECT_EQ(copy->at(0), inner.get());
    EXPECT_EQ(copy->at(1), inner.get());
    copy->append(make<String>("only in the copy"));
    EXPECT_EQ(array->count(), 2u);
    EXPECT_EQ(inner->retainCount(), 5); // our Ref, two in the array, two in the copy
}

TEST(Values, ADictionaryCanHoldItselfThroughAnArray)
{
    auto working = make<Dictionary>();
    auto profiles = make<Array>();
    profiles->append(working);
    working->set("Profiles", profiles);
    working->set("Name", make<String>("p"));

    // Round the cycle and back: the same objects, not copies.
    auto* inside = dynamicCast<Dictionary>(working->getAs<Array>("Profiles")->at(0));
    EXPECT_EQ(inside, working.get());
    EXPECT_EQ(inside->getAs<Array>("Profiles"), profiles.get());
    EXPECT_EQ(inside->getAs<String>("Name")->value(), "p");
    // The count is two because the dictionary's own Profiles entry holds the array, not the
    // dictionary itself.
    EXPECT_EQ(working->retainCount(), 2); // ours and the array's

    // A cycle cannot be written: refused as too deep, never a crash.
    EXPECT_FALSE(encodePropertyList(working.get(), PropertyListFormat::XML).ok());

    // Reference counting cannot free a cycle: break it so nothing leaks.
    working->remove("Profiles");
    // Removing Profiles drops the dictionary's hold on the array, not any hold on working, so its
    // count stays at 2 until the array lets go.
    EXPECT_EQ(working->retainCount(), 2);
    profiles->removeAll();
    EXPECT_EQ(working->retainCount(), 1);
}

TEST(Values, DeepEqualityComparesValuesNotIdentity)
{
    auto a = make<Dictionary>();
    a->set("n", Number::int16(5));
    a->set("d", make<Data>(std::vector<std::uint8_t>{1, 2}));
    auto b = make<Dictionary>();
    // An int16 5 and an int64 5 must compare equal, so the width is not part of number equality.
    b->set("n", Number::int64(5));
    b->set("d", make<Data>(std::vector<std::uint8_t>{1, 2}));
    EXPECT_TRUE(isEqual(a.get(), b.get()));
    b->set("d", make<Data>(std::vector<std::uint8_t>{1, 3}));
    EXPECT_FALSE(isEqual(a.get(), b.get()));
    EXPECT_FALSE(isEqual(a.get(), nullptr));
}

TEST(Values, OSDynamicCastChecksTheClass)
{
    Ref<OSObject> number = Number::int32(1);
    EXPECT_NE(OSDynamicCast(OSNumber, number.get()), nullptr);
    EXPECT_EQ(OSDynamicCast(OSDictionary, number.get()), nullptr);
    EXPECT_EQ(OSDynamicCast(OSDictionary, static_cast<OSObject*>(nullptr)), nullptr);
}

TEST(Values, OutOfRangeAccessGivesNull)
{
    auto array = make<Array>();
    EXPECT_EQ(array->getObject(0), nullptr);
    auto dictionary = make<Dictionary>();
    EXPECT_EQ(dictionary->getObject("absent"), nullptr);
    EXPECT_FALSE(dictionary->setObject("k", nullptr));
}
