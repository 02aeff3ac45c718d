#pragma once

// What the assignment menus ask of the main window controller about the advanced-function pane:
// whether it is open, saving the edit still open in it, and opening it for the input just chosen.
// The main window controller implements it; tests of the menus give their own.
class AdvancedFunctionHost {
public:
    virtual bool advFuncDrawerOpen() const = 0;
    virtual void saveAdvancedFunctions() = 0;
    // allowOtfs: the pane may offer a macro combined with on-the-fly sensitivity (buttons only).
    virtual void doOpenAdvFuncPane(bool allowOtfs) = 0;

protected:
    ~AdvancedFunctionHost() = default;
};
