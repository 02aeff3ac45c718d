#pragma once

// What the dialogs ask of the main window controller: its auto-save choice, and showing the
// current profile again after a configuration was loaded or reset. The main window controller
// implements it; tests of the dialogs give their own.
class ConfigurationHost {
public:
    virtual bool getAutoSaveConfig() const = 0;
    virtual void setAutoSaveConfig(bool autoSave) = 0;
    virtual void setupControls() = 0;

protected:
    ~ConfigurationHost() = default;
};
