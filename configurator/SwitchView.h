/*
 * Gives the profile editor's dialog background the resource name SwiftcrestSwitch.tiff and passes
 * the parent through unchanged.
 */
#pragma once

#include "DialogBackgroundView.h"

// The profile editor's background.
class SwitchView final : public DialogBackgroundView {
public:
    explicit SwitchView(QWidget* parent = nullptr) : DialogBackgroundView(QStringLiteral("SwiftcrestSwitch.tiff"), parent) {}
};
