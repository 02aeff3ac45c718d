#include "PropertyList.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace sc::core {
namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};
using MallocString = std::unique_ptr<char, MallocFree>;

// libplist nodes to values. Never trusts the parsed tree: unknown node types, deep nesting,
// strings a write could not carry back exactly and more bytes built than the input allows are
// errors.
class Decoder {
public:
    explicit Decoder(std::uint64_t limit) : limit_(limit) {}

    Ref<Object> decode(plist_t node, int depth)
    {
        if (depth > kMaxPropertyListDepth) return fail("property list is nested too deeply");
        if (!count(kPropertyListValueCost)) return nullptr;
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t v = 0;
            plist_get_bool_val(node, &v);
            return Ref<Object>::retain(Boolean::withValue(v != 0));
        }
        case PLIST_UINT: {
            std::uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return count(8) ? Number::int64(static_cast<std::int64_t>(v)) : nullptr;
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return count(8) ? Number::float64(v) : nullptr;
        }
        case PLIST_STRING: {
            // Read in place with its length: a NUL inside must be seen, not cut at.
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            std::string value = text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
            if (!checkText(value)) return nullptr;
            return make<String>(std::move(value));
        }
        case PLIST_DATA: {
            char* raw = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &raw, &length);
            MallocString d(raw);
            auto* bytes = reinterpret_cast<const std::uint8_t*>(d.get());
            if (!count(d ? length : 0)) return nullptr;
            return make<Data>(std::span<const std::uint8_t>(bytes, d ? length : 0));
        }
        case PLIST_ARRAY: return decodeArray(node, depth);
        case PLIST_DICT: return decodeDictionary(node, depth);
        case PLIST_DATE: return fail("dates are not supported in this property list");
        case PLIST_UID: return fail("UIDs are not supported in this property list");
        default: return fail("property list holds a node of unknown type");
        }
    }

    std::string error;
    std::uint64_t built = 0;

private:
    Ref<Object> fail(std::string why)
    {
        if (error.empty()) error = std::move(why);
        return nullptr;
    }

    bool count(std::uint64_t bytes)
    {
        if (bytes > limit_ - built) {
            fail("property list would build more than " + std::to_string(limit_) + " bytes of values");
            return false;
        }
        built += bytes;
        return true;
    }

    // Either format may hold text no write would give back (invalid UTF-8); keys are checked
    // here too, though only their C string is available (a NUL in one was refused before parsing).
    bool checkText(std::string_view text)
    {
        if (!count(text.size())) return false;
        const char* fault = propertyListTextFault(text);
        if (fault) fail(std::string("property list holds a string that ") + fault);
        return fault == nullptr;
    }

    Ref<Object> decodeArray(plist_t node, int depth)
    {
        auto array = make<Array>();
        // The iterator, not plist_array_get_item: the library finds an item by index by walking
        // the array from its start, which made a large array quadratic to read.
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        std::unique_ptr<void, MallocFree> iterGuard(iter);
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, iter, &item);
            if (!item) break;
            if (!count(kPropertyListElementCost)) return nullptr;
            auto element = decode(item, depth + 1);
            if (!element) return nullptr;
            array->append(std::move(element));
        }
        return array;
    }

    Ref<Object> decodeDictionary(plist_t node, int depth)
    {
        auto dictionary = make<Dictionary>();
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        std::unique_ptr<void, MallocFree> iterGuard(iter);
        for (;;) {
            char* rawKey = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &rawKey, &value);
            MallocString key(rawKey);
            if (!value) break;
            if (!key) return fail("dictionary key is missing");
            if (!count(kPropertyListElementCost + kPropertyListValueCost) || !checkText(key.get())) return nullptr;
            auto element = decode(value, depth + 1);
            if (!element) return nullptr;
            dictionary->set(key.get(), std::move(element));
        }
        return dictionary;
    }

    const std::uint64_t limit_;
};

constexpr const char* kTooLargeToWrite = "value is too large for a property list (a reader takes 16 MiB)";

// Why a value cannot be written and read back the same, or empty. `size` adds up a lower bound of
// what it writes (a byte a value, its text and data), which also ends the walk early for a value
// that shares its containers so often that writing it would never end.
std::string writeFault(const Object* value, int depth, std::uint64_t& size)
{
    if (depth > kMaxPropertyListDepth) return "value is nested too deeply for a property list";
    if (!value) return "an absent value cannot be stored in a property list";
    if (++size > kMaxPropertyListSize) return kTooLargeToWrite;
    // Written as a C string, such text would come back cut at its NUL or without its invalid bytes.
    auto textFault = [&size](const char* what, std::string_view text) -> std::string {
        if (const char* fault = propertyListTextFault(text)) {
            return std::string("a ") + what + " that " + fault + " cannot be stored in a property list";
        }
        size += text.size();
        return size > kMaxPropertyListSize ? kTooLargeToWrite : "";
    };
    if (auto* s = dynamic_cast<const String*>(value)) return textFault("string", s->value());
    if (auto* a = dynamic_cast<const Array*>(value)) {
        for (const auto& element : a->elements()) {
            if (auto why = writeFault(element.get(), depth + 1, size); !why.empty()) return why;
        }
        return {};
    }
    if (auto* dict = dynamic_cast<const Dictionary*>(value)) {
        for (const auto& [key, element] : dict->entries()) {
            if (auto why = textFault("key", key); !why.empty()) return why;
            if (auto why = writeFault(element.get(), depth + 1, size); !why.empty()) return why;
        }
        return {};
    }
    if (auto* d = dynamic_cast<const Data*>(value)) {
        size += d->size();
        return size > kMaxPropertyListSize ? kTooLargeToWrite : "";
    }
    if (dynamic_cast<const Boolean*>(value) || dynamic_cast<const Number*>(value)) return {};
    return "an object that is not a property-list value cannot be stored in a property list";
}

// Values to libplist nodes, for values writeFault passed.
plist_t encodeNode(const Object* value)
{
    if (auto* s = dynamic_cast<const String*>(value)) return plist_new_string(s->getCStringNoCopy());
    if (auto* d = dynamic_cast<const Data*>(value)) {
        return plist_new_data(reinterpret_cast<const char*>(d->bytes().data()), d->size());
    }
    if (auto* b = dynamic_cast<const Boolean*>(value)) return plist_new_bool(b->value() ? 1 : 0);
    if (auto* n = dynamic_cast<const Number*>(value)) {
        if (n->isFloat()) return plist_new_real(n->doubleValue());
        // libplist keeps integers in 64 unsigned bits and writes negative ones signed.
        return plist_new_uint(static_cast<std::uint64_t>(n->int64Value()));
    }
    if (auto* a = dynamic_cast<const Array*>(value)) {
        plist_t node = plist_new_array();
        for (const auto& element : a->elements()) plist_array_append_item(node, encodeNode(element.get()));
        return node;
    }
    auto* dict = dynamic_cast<const Dictionary*>(value);
    plist_t node = plist_new_dict();
    for (const auto& [key, element] : dict->entries()) plist_dict_set_item(node, key.c_str(), encodeNode(element.get()));
    return node;
}

} // namespace

const char* propertyListTypeName(const Object* value)
{
    if (!value) return "nothing";
    if (dynamic_cast<const Dictionary*>(value)) return kPropertyListTypeName<Dictionary>;
    if (dynamic_cast<const Array*>(value)) return kPropertyListTypeName<Array>;
    if (dynamic_cast<const String*>(value)) return kPropertyListTypeName<String>;
    if (dynamic_cast<const Data*>(value)) return kPropertyListTypeName<Data>;
    if (dynamic_cast<const Number*>(value)) return kPropertyListTypeName<Number>;
    if (dynamic_cast<const Boolean*>(value)) return kPropertyListTypeName<Boolean>;
    return "object";
}

PropertyListResult readPropertyList(std::span<const std::uint8_t> bytes)
{
    PropertyListReadCost cost;
    return readPropertyList(bytes, cost);
}

PropertyListResult readPropertyList(std::span<const std::uint8_t> bytes, PropertyListReadCost& cost)
{
    if (bytes.empty()) return {nullptr, "property list is empty"};
    if (bytes.size() > kMaxPropertyListSize) return {nullptr, "property list is too large"};
    // A private, NUL-terminated copy: the XML reader must never run past the buffer.
    std::vector<char> text(bytes.begin(), bytes.end());
    text.push_back('\0');
    const auto length = static_cast<std::uint32_t>(bytes.size());
    const bool binary = plist_is_binary(text.data(), length) != 0;
    // The library is trusted with nothing these checks refuse.
    std::string refusal = binary ? checkBinaryPropertyList(bytes, cost) : checkXmlPropertyList(bytes);
    if (!refusal.empty()) return {nullptr, std::move(refusal)};
    plist_t root = nullptr;
    if (binary) {
        plist_from_bin(text.data(), length, &root);
    } else {
        plist_from_xml(text.data(), length, &root);
    }
    PlistNode guard(root);
    if (!root) return {nullptr, "not a well-formed property list"};
    Decoder decoder(propertyListBuildLimit(bytes.size()));
    auto value = decoder.decode(root, 0);
    cost.built += decoder.built;
    if (!value) return {nullptr, decoder.error};
    return {std::move(value), {}};
}

PropertyListResult readPropertyListFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {nullptr, "cannot open " + path.string()};
    std::vector<std::uint8_t> bytes;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (bytes.size() > kMaxPropertyListSize) return {nullptr, path.string() + ": property list is too large"};
    }
    if (in.bad()) return {nullptr, "cannot read " + path.string()};
    auto result = readPropertyList(bytes);
    if (!result) result.error = path.string() + ": " + result.error;
    return result;
}

namespace detail {
PropertyListResult requireType(PropertyListResult result, bool matches, const char* expected)
{
    if (!result || matches) return result;
    std::string why = std::string("wrong type: ") + propertyListTypeName(result.value.get()) + " where " + expected + " was expected";
    return {nullptr, std::move(why)};
}
} // namespace detail

std::string checkPropertyListValue(const Object* value)
{
    std::uint64_t size = 0;
    return writeFault(value, 0, size);
}

EncodedPropertyList encodePropertyList(const Object* value, PropertyListFormat format)
{
    if (auto why = checkPropertyListValue(value); !why.empty()) return {{}, std::move(why)};
    PlistNode root(encodeNode(value));
    char* raw = nullptr;
    std::uint32_t length = 0;
    EncodedPropertyList out;
    if (format == PropertyListFormat::XML) {
        plist_to_xml(root.get(), &raw, &length);
        if (raw) out.bytes.assign(raw, raw + length);
        plist_to_xml_free(raw);
    } else {
        plist_to_bin(root.get(), &raw, &length);
        if (raw) out.bytes.assign(raw, raw + length);
        plist_to_bin_free(raw);
    }
    if (out.bytes.empty()) out.error = "the property list could not be encoded";
    // What no reader would take back is not written: a file that large could not be read again.
    if (out.bytes.size() > kMaxPropertyListSize) out = {{}, kTooLargeToWrite};
    return out;
}

bool writePropertyListFile(const std::filesystem::path& path, const Object* value, std::string& error)
{
    auto encoded = encodePropertyList(value, PropertyListFormat::XML);
    if (!encoded.ok()) {
        error = encoded.error;
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(encoded.bytes.data()), static_cast<std::streamsize>(encoded.bytes.size()));
    out.close();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

} // namespace sc::core
