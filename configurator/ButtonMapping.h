#pragma once

#include "MappingPrefsController.h"
#include "platform/core/BaseTypes.h"
#include "platform/core/Values.h"

#include <optional>
#include <span>
#include <string>

// One input's assignment as the configurator edits it, with its conversion to and from
// mapping data.
class ButtonMapping final : public sc::core::Object {
public:
    // A new record: the click, nothing else.
    ButtonMapping() = default;

    // A record read from mapping data. Empty data reads as a new record.
    static sc::core::Ref<ButtonMapping> initWithData(std::span<const std::uint8_t> data);
    static sc::core::Ref<ButtonMapping> initWithData(const sc::core::Data& data) { return initWithData(data.bytes()); }

    int mapType() const noexcept { return fMapType; }
    // Stores the type without asking the controller and without notice.
    void forceMapType(int mapType) noexcept { fMapType = mapType; }
    // Stores the type only when the controller agrees, then tells it; without one, nothing changes.
    void setMapType(int mapType);

    const std::optional<std::string>& auxData() const noexcept { return fAuxData; }
    void setAuxData(std::optional<std::string> auxData);

    bool otfs() const noexcept { return fOtfs; }
    void setOtfs(bool otfs);

    // The nested record of map type 5, or null.
    ButtonMapping* advMapping() const noexcept { return fAdvMapping.get(); }

    void setPrefsController(MappingPrefsController* controller) noexcept { fPrefsController = controller; }

    sc::core::Ref<sc::core::Data> toData() const;

private:
    void notifyController();

    MappingPrefsController* fPrefsController = nullptr; // not owned
    SInt32 fMapType = 0;
    std::optional<std::string> fAuxData;
    sc::core::Ref<ButtonMapping> fAdvMapping;
    bool fOtfs = false;
};

// Operations on an array whose position is the input index.
namespace ButtonMappingSupport {

// Appends the record's mapping data; stops the program when `mapping` is not a ButtonMapping.
void addMapping(sc::core::Array& array, sc::core::Object* mapping);
// A new record from the mapping data at `index` (which must be inside the array), or null
// when that element is not data.
sc::core::Ref<ButtonMapping> mappingAtIndex(const sc::core::Array& array, std::size_t index);
// Records to mapping data, same order.
sc::core::Ref<sc::core::Array> mappingDataArray(const sc::core::Array& records);
// Mapping data to records, same order.
sc::core::Ref<sc::core::Array> mappingArray(const sc::core::Array& mappingData);

} // namespace ButtonMappingSupport
