#pragma once

#include <QPainter>

// The mouse seen from above, drawn into a 180 × 260 box: body, the two main buttons, the wheel
// (button 3), the two thumb buttons (4 and 5), the profile button behind the wheel and the glowing
// logo. Each part is its own shape so one can be lit.
struct MouseDrawing {
    enum Part { None = 0, LeftButton = 1, RightButton = 2, Wheel = 4, ThumbButtons = 8, ProfileButton = 16 };
    bool leftHanded = false;
    int lit = None;

    static constexpr qreal kWidth = 180;
    static constexpr qreal kHeight = 260;

    void draw(QPainter& p) const;
};
