/*
 * Tests UserDefaults against domain files in each test's private config folder. It covers
 * registered defaults that answer without being stored, the standard instance taking the
 * application identifier, and persistentDomainForName reading a whole domain afresh. writeDomain
 * plays another process writing the file between calls, and set plays this process's
 * unsynchronized change.
 */
#include "PreferenceTestSupport.h"

#include "platform/core/PropertyList.h"
#include "platform/prefs/PreferenceFunctions.h"
#include "platform/prefs/UserDefaults.h"

#include <gtest/gtest.h>

using namespace sc::core;
using namespace sc::prefs;
using namespace sc::prefs::testing;

namespace {

// The defaults object's own domain, distinct from kTestDomain, which the persistent-domain test
// reads as a separate domain.
const std::string kAppDomain = "com.example.PrefsTestApp";

using UserDefaultsTest = DomainTest;

} // namespace

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerOnlyWhileTheDomainLacksTheKeyAndAreNeverStored)
{
    UserDefaults defaults(kAppDomain);
    EXPECT_FALSE(defaults.objectForKey("DefaultMacroDelay"));
    defaults.registerDefaults(*dictionaryOf({{"DefaultMacroDelay", Number::int32(50)}, {"Other", cfstr("x")}}));
    EXPECT_EQ(defaults.integerForKey("DefaultMacroDelay"), 50);

    defaults.setObject(Number::int32(70).get(), "DefaultMacroDelay");
    EXPECT_EQ(defaults.integerForKey("DefaultMacroDelay"), 70);
    ASSERT_TRUE(defaults.synchronize());
    defaults.removeObjectForKey("DefaultMacroDelay");
    // With the stored value removed, the registered 50 answers again.
    EXPECT_EQ(defaults.integerForKey("DefaultMacroDelay"), 50);
    ASSERT_TRUE(defaults.synchronize());

    // The file exists (the key was stored once) but holds no registered key.
    auto stored = readPropertyListFileAs<Dictionary>(domainFile(kAppDomain));
    ASSERT_TRUE(stored) << stored.error;
    // The count of zero shows the registered keys were never written, even after two
    // synchronizations.
    EXPECT_EQ(dynamicCast<Dictionary>(stored.value)->count(), 0u);

    // A later registration of a key replaces the earlier one.
    defaults.registerDefaults(*dictionaryOf({{"Other", cfstr("y")}}));
    EXPECT_TRUE(isEqual(defaults.objectForKey("Other").get(), cfstr("y").get()));
}

TEST_F(UserDefaultsTest, StandardDefaultsUseTheApplicationIdentifier)
{
    UserDefaults::setApplicationIdentifier(kAppDomain);
    EXPECT_EQ(UserDefaults::applicationIdentifier(), kAppDomain);
    EXPECT_EQ(UserDefaults::standardUserDefaults().applicationDomain(), kAppDomain);
}

TEST_F(UserDefaultsTest, PersistentDomainIsTheWholeStoredDomainReadAfresh)
{
    UserDefaults defaults(kAppDomain);
    // No file exists yet for kTestDomain in this test's folder.
    EXPECT_EQ(defaults.persistentDomainForName(kTestDomain), nullptr) << "no domain yet";

    // Another process creates the domain while this one waits for it.
    writeDomain(*dictionaryOf({{"ProfileNumber", Number::int32(1)}, {"ProfileArray", make<Array>()}}));
    auto domain = defaults.persistentDomainForName(kTestDomain);
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->count(), 2u);
    EXPECT_TRUE(domain->contains("ProfileNumber"));

    writeDomain(*dictionaryOf({{"ProfileNumber", Number::int32(4)}}));
    domain = defaults.persistentDomainForName(kTestDomain);
    ASSERT_NE(domain, nullptr);
    EXPECT_TRUE(isEqual(domain->get("ProfileNumber"), Number::int32(4).get()));

    // This process's own unsynchronized change is part of the answer, and gets stored.
    set("PrefIsActive", Number::int16(0).get());
    domain = defaults.persistentDomainForName(kTestDomain);
    ASSERT_NE(domain, nullptr);
    // Two: ProfileNumber from the file plus PrefIsActive from this process, since the file now
    // lacks ProfileArray.
    EXPECT_EQ(domain->count(), 2u);
    // Reading the file directly shows the call wrote the pending change to disk.
    EXPECT_TRUE(readDomain()->contains("PrefIsActive"));

    writeDomain(Dictionary());
    EXPECT_EQ(defaults.persistentDomainForName(kTestDomain), nullptr) << "an empty domain counts as none";
}
