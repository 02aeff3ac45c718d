/*
 * Converts an input's assignment between its editable record and its mapping data. The data is one
 * map-type byte followed by ASCII aux text for types that carry text, or, for the macro-with-OTFS
 * type, the nested record's own mapping data. Setters report changes to the prefs controller. The
 * support functions convert whole arrays whose positions are input indices.
 */
#include "ButtonMapping.h"

#include "common/MappingData.h"
#include "platform/core/Assert.h"

#include <algorithm>

using sc::core::Array;
using sc::core::Data;
using sc::core::Object;
using sc::core::Ref;

namespace {

bool isAscii(std::span<const std::uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
}

} // namespace

Ref<ButtonMapping> ButtonMapping::initWithData(std::span<const std::uint8_t> data)
{
    auto record = sc::core::make<ButtonMapping>();
    const MappingDataView view(data);
    const auto type = view.mapType();
    // When the view finds no type (for example, empty data), the result keeps the new record's
    // type 0.
    if (!type) return record;
    record->fMapType = *type;
    if (mapTypeHasAuxText(*type)) {
        // Text that is not ASCII is no aux text at all.
        const auto payload = view.payload();
        if (isAscii(payload)) record->fAuxData = std::string(payload.begin(), payload.end());
    } else if (*type == kMapTypeMacroOtfs) {
        // The nested record is read by the same function, so its bytes follow the same layout.
        if (auto nested = view.nested()) record->fAdvMapping = initWithData(nested->bytes());
    }
    return record;
}

void ButtonMapping::setMapType(int mapType)
{
    // The controller may refuse a type for this record, and then the old type stays with no notice
    // sent.
    if (!fPrefsController || !fPrefsController->isValidMapType(mapType, this)) return;
    fMapType = mapType;
    fPrefsController->notifyMappingPrefsChange();
}

void ButtonMapping::setAuxData(std::optional<std::string> auxData)
{
    fAuxData = std::move(auxData);
    notifyController();
}

void ButtonMapping::setOtfs(bool otfs)
{
    fOtfs = otfs;
    // Turning OTFS off leaves the map type as it is; only turning it on while the type is a plain
    // macro promotes it.
    if (!otfs || fMapType != kMapTypeMacro) return;
    fMapType = kMapTypeMacroOtfs;
    // The macro's text moves into a nested plain-macro record, which is where toData and
    // initWithData look for it under the OTFS type.
    if (!fAdvMapping) fAdvMapping = sc::core::make<ButtonMapping>();
    fAdvMapping->forceMapType(kMapTypeMacro);
    fAdvMapping->setAuxData(fAuxData);
    notifyController();
}

void ButtonMapping::notifyController()
{
    if (fPrefsController) fPrefsController->notifyMappingPrefsChange();
}

Ref<Data> ButtonMapping::toData() const
{
    // The first byte is always the type, even when no payload follows.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(fMapType)};
    const auto type = static_cast<unsigned int>(fMapType);
    if (mapTypeHasAuxText(type)) {
        if (fAuxData) {
            const std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(fAuxData->data()),
                                                     fAuxData->size());
            // Text that cannot be encoded as ASCII yields no payload.
            if (isAscii(text)) bytes.insert(bytes.end(), text.begin(), text.end());
        }
    } else if (type == kMapTypeMacroOtfs && fAdvMapping) {
        const auto nested = fAdvMapping->toData();
        // The nested data follows the type byte directly: an OTFS macro reads as [type 5] followed
        // by the nested record's bytes.
        bytes.insert(bytes.end(), nested->bytes().begin(), nested->bytes().end());
    }
    return sc::core::make<Data>(std::move(bytes));
}

namespace ButtonMappingSupport {

void addMapping(Array& array, Object* mapping)
{
    auto* record = sc::core::dynamicCast<ButtonMapping>(mapping);
    SC_ASSERT_DESCRIBED(record != nullptr, "[mapping isKindOfClass:[ButtonMapping class]]");
    array.append(record->toData());
}

Ref<ButtonMapping> mappingAtIndex(const Array& array, std::size_t index)
{
    SC_ASSERT(index < array.count());
    auto* data = sc::core::dynamicCast<Data>(array.at(index));
    // A non-data element gives null here; mappingArray turns that into a new record.
    return data ? ButtonMapping::initWithData(*data) : nullptr;
}

Ref<Array> mappingDataArray(const Array& records)
{
    auto result = sc::core::make<Array>();
    for (const auto& element : records.elements()) addMapping(*result, element.get());
    return result;
}

Ref<Array> mappingArray(const Array& mappingData)
{
    auto result = sc::core::make<Array>();
    for (std::size_t i = 0; i < mappingData.count(); ++i) {
        auto record = mappingAtIndex(mappingData, i);
        // An element that is not mapping data reads as a new record (the click), so that
        // positions stay input indices and every slot holds a record.
        result->append(record ? record : sc::core::make<ButtonMapping>());
    }
    return result;
}

} // namespace ButtonMappingSupport
