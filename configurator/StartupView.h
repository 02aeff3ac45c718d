/*
 * Gives the startup notice's dialog background the resource name SwiftcrestStartup and passes the
 * parent through.
 */
#pragma once

#include "DialogBackgroundView.h"

// The startup notice's background.
class StartupView final : public DialogBackgroundView {
public:
    explicit StartupView(QWidget* parent = nullptr) : DialogBackgroundView(QStringLiteral("SwiftcrestStartup"), parent) {}
};
