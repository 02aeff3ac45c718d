/*
 * Gives each test its own preference folder, named from the process id and the test's name, and
 * points XDG_CONFIG_HOME at it. It then empties the shared store's cached domains and routes
 * distributed notifications through an in-process transport. The domain file is written before the
 * controller loads it. The destructor forgets the domains again and deletes the folder.
 */
#pragma once

#include "common/PreferenceDomain.h"
#include "configurator/APrefsController.h"
#include "platform/core/PropertyList.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "platform/prefs/PreferenceStore.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

// A fresh preference folder for one test holding a domain whose profiles assign the click to all
// seven inputs, and a preferences controller loaded from it.
class FreshPreferences {
public:
    FreshPreferences()
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fFolder = std::filesystem::temp_directory_path() / ("menus-test-" + std::to_string(::getpid()) + "-" + name);
        // Clears anything left by an earlier run with the same process id and test name, so each
        // test starts from an empty folder.
        std::filesystem::remove_all(fFolder);
        std::filesystem::create_directories(fFolder);
        ::setenv("XDG_CONFIG_HOME", fFolder.c_str(), 1);
        // Without this the shared store would keep domains read from an earlier folder and ignore
        // the new file.
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        sc::prefs::DistributedNotificationCenter::defaultCenter().setTransport(
            std::make_unique<sc::prefs::NotificationInProcessTransport>());
        // The file has to exist before initPrefs, which loads the controller from it.
        writeSevenClicks();
        prefs.initPrefs();
    }
    ~FreshPreferences()
    {
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        std::filesystem::remove_all(fFolder);
    }
    // Copying is refused because each copy's destructor would delete the same folder and forget
    // the domains again.
    FreshPreferences(const FreshPreferences&) = delete;
    FreshPreferences& operator=(const FreshPreferences&) = delete;

    APrefsController prefs;
    const std::filesystem::path& folder() const { return fFolder; }

private:
    void writeSevenClicks() const
    {
        using namespace sc::core;
        auto clicks = make<Array>();
        for (int input = 0; input < 7; ++input) clicks->append(make<Data>(std::vector<std::uint8_t>{0}));
        auto profile = make<Dictionary>();
        profile->set("ButtonMappings", clicks);
        // All six profile slots hold the same dictionary object.
        auto profiles = make<Array>(std::vector<Ref<Object>>(6, profile));
        auto domain = make<Dictionary>();
        domain->set("ProfileNumber", Number::int32(1));
        domain->set("ProfileArray", profiles);
        std::string error;
        // ASSERT_TRUE in this void helper returns only from the helper, so the constructor still
        // goes on to initPrefs after a failed write.
        ASSERT_TRUE(writePropertyListFile(fFolder / (std::string(kPrefsDomain) + ".plist"), domain.get(), error)) << error;
    }

    std::filesystem::path fFolder;
};

