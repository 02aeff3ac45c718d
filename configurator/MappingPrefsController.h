#pragma once

class ButtonMapping;

// What a mapping record asks of the preferences controller that holds it.
class MappingPrefsController {
public:
    // YES only when the change leaves at least one of the seven inputs with the click.
    virtual bool isValidMapType(int mapType, ButtonMapping* mapping) = 0;
    virtual void notifyMappingPrefsChange() = 0;

protected:
    ~MappingPrefsController() = default;
};
