/*
 * The click warning's background image.
 */
#pragma once

#include "DialogBackgroundView.h"

// The click warning's background.
class ClickWarnView final : public DialogBackgroundView {
public:
    // Only the image name differs from other dialog backgrounds.
    explicit ClickWarnView(QWidget* parent = nullptr) : DialogBackgroundView(QStringLiteral("SwiftcrestClickWarning.tiff"), parent) {}
};
