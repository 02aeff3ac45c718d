/*
 * The Applications dialog's background, drawn from one named image.
 */
#pragma once

#include "DialogBackgroundView.h"

// The Applications dialog's background.
class ApplicationsView final : public DialogBackgroundView {
public:
    // The image name is the only thing that sets this dialog apart.
    explicit ApplicationsView(QWidget* parent = nullptr)
        : DialogBackgroundView(QStringLiteral("SwiftcrestApplications"), parent)
    {
    }
};
