/*
 * Passes the image name "SwiftcrestConfig" to DialogBackgroundView, which paints it and so gives
 * the dialog its shape.
 */
#pragma once

#include "DialogBackgroundView.h"

// The configuration dialog's background.
class ConfigView final : public DialogBackgroundView {
public:
    explicit ConfigView(QWidget* parent = nullptr) : DialogBackgroundView(QStringLiteral("SwiftcrestConfig"), parent) {}
};
