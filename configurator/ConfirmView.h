/*
 * Passes the image name "SwiftcrestConfirm" to DialogBackgroundView, which paints it and so gives
 * the dialog its shape.
 */
#pragma once

#include "DialogBackgroundView.h"

// The confirmation dialog's background.
class ConfirmView final : public DialogBackgroundView {
public:
    explicit ConfirmView(QWidget* parent = nullptr) : DialogBackgroundView(QStringLiteral("SwiftcrestConfirm"), parent) {}
};
