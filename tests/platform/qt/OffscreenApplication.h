#pragma once

#include <QApplication>

#include <gtest/gtest.h>

// One QApplication on Qt's offscreen platform for the whole test binary: including this header
// is enough.
class OffscreenApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = new QApplication(argc_, argv_);
    }
    void TearDown() override { delete app_; }

private:
    int argc_ = 1;
    char name_[8] = "tests";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
};

inline const auto* const gOffscreenApplication = ::testing::AddGlobalTestEnvironment(new OffscreenApplication);
