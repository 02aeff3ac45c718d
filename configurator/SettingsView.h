/*
 * Fixes the dialog background's image key to SwiftcrestSettings; nothing else is added.
 */
#pragma once

#include "DialogBackgroundView.h"

// The resolution editor's background.
class SettingsView final : public DialogBackgroundView {
public:
    explicit SettingsView(QWidget* parent = nullptr) : DialogBackgroundView(QStringLiteral("SwiftcrestSettings.tiff"), parent) {}
};
