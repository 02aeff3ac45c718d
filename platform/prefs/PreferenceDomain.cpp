#include "platform/prefs/PreferenceDomain.h"

#include "platform/core/PropertyList.h"
#include "platform/prefs/PreferenceFile.h"

#include <optional>
#include <system_error>

namespace sc::prefs {
namespace {

using core::Array;
using core::Dictionary;
using core::Object;
using core::Ref;

bool refuseText(const char* what, std::string_view text, std::string& error)
{
    const char* fault = core::propertyListTextFault(text);
    if (fault) error = std::string("a ") + what + " that " + fault + " cannot be stored as a preference";
    return fault != nullptr;
}

// A copy the caller cannot change behind the cache's back: containers and data are copied,
// immutable leaves shared. Null for anything that is not a property-list value, and for text the
// file could not give back exactly.
Ref<Object> copyPropertyListValue(const Object* value, int depth, std::string& error)
{
    if (depth > core::kMaxPropertyListDepth) {
        error = "value is nested too deeply for a preference";
        return nullptr;
    }
    if (auto* array = core::dynamicCast<Array>(value)) {
        auto copy = core::make<Array>();
        for (const auto& element : array->elements()) {
            auto item = copyPropertyListValue(element.get(), depth + 1, error);
            if (!item) return nullptr;
            copy->append(std::move(item));
        }
        return copy;
    }
    if (auto* dictionary = core::dynamicCast<Dictionary>(value)) {
        auto copy = core::make<Dictionary>();
        for (const auto& [key, element] : dictionary->entries()) {
            if (refuseText("key", key, error)) return nullptr;
            auto item = copyPropertyListValue(element.get(), depth + 1, error);
            if (!item) return nullptr;
            copy->set(key, std::move(item));
        }
        return copy;
    }
    if (auto* data = core::dynamicCast<core::Data>(value)) return core::make<core::Data>(data->bytes());
    if (auto* text = core::dynamicCast<core::String>(value); text && refuseText("string", text->value(), error)) {
        return nullptr;
    }
    if (core::dynamicCast<core::String>(value) || core::dynamicCast<core::Number>(value) ||
        core::dynamicCast<core::Boolean>(value)) {
        return Ref<Object>::retain(const_cast<Object*>(value));
    }
    error = std::string("a ") + core::propertyListTypeName(value) + " cannot be stored as a preference";
    return nullptr;
}

} // namespace

PreferenceDomain::PreferenceDomain(std::filesystem::path file, PreferenceFileWatch* watch)
    : file_(std::move(file)), watch_(watch), lockFile_(file_.string() + ".lock"), cache_(core::make<Dictionary>())
{
}

bool PreferenceDomain::fileUnchanged(const std::optional<PreferenceFileWatch::Changes>& now) const
{
    return now && known_ && *now == *known_ && fileValues_;
}

void PreferenceDomain::loadIfNeeded()
{
    if (loaded_) return;
    // One attempt: a file that cannot be read now leaves the cache as it is until the next
    // synchronize, rather than reporting again on every read.
    loaded_ = true;
    std::error_code ec;
    // A domain without a file is empty; reading it creates nothing on disk. When even that cannot
    // be told, the read below reports why.
    if (std::filesystem::exists(file_, ec) || ec) synchronize();
}

Ref<Object> PreferenceDomain::copyValue(std::string_view key)
{
    loadIfNeeded();
    return Ref<Object>::retain(cache_->get(key));
}

Ref<Dictionary> PreferenceDomain::copyValues(const Array* keys)
{
    loadIfNeeded();
    if (!keys) return cache_->copy();
    auto result = core::make<Dictionary>();
    for (const auto& element : keys->elements()) {
        auto* key = core::dynamicCast<core::String>(element.get());
        if (!key) continue;
        if (auto* value = cache_->get(key->value())) result->set(key->value(), Ref<Object>::retain(value));
    }
    return result;
}

bool PreferenceDomain::setValue(std::string_view key, const Object* value, std::string& error)
{
    if (refuseText("key", key, error)) return false;
    Ref<Object> copy;
    if (value) {
        copy = copyPropertyListValue(value, 0, error);
        if (!copy) return false;
    }
    loadIfNeeded();
    cache_->set(key, std::move(copy));
    pending_.emplace(key);
    return true;
}

bool PreferenceDomain::synchronize()
{
    std::string error;
    std::optional<PreferenceFileLock> lock = ensureDirectory(file_.parent_path(), error)
                                                 ? PreferenceFileLock::acquire(lockFile_, error)
                                                 : std::nullopt;
    if (!lock) {
        // Nothing can be written here, but what the file holds can still be shown.
        reportPreferenceProblem(error);
        known_.reset();
        auto disk = readDomainFile(file_, BadDomainFile::LeaveInPlace);
        if (disk.state != DomainFileState::Blocked) applyPendingTo(disk.values);
        return false;
    }
    // Looked at under the lock: every writer that keeps to it has finished, and what happens from
    // now on is counted.
    const auto before = watch_ ? watch_->look(file_) : std::nullopt;
    if (!fileUnchanged(before)) {
        known_.reset();
        auto disk = readDomainFile(file_, BadDomainFile::KeepAside);
        // What the file holds is unknown: the cache and the pending keys stay for the next attempt.
        if (disk.state == DomainFileState::Blocked) return false;
        fileValues_ = disk.values->copy();
        known_ = before;
    }
    const bool changed = applyPendingTo(fileValues_->copy());
    // Nothing differs from the file: no write, no fsync.
    if (!changed) {
        pending_.clear();
        return true;
    }
    if (!writeDomainFile(file_, *cache_, error)) {
        reportPreferenceProblem(error + "; the changes stay pending");
        return false;
    }
    pending_.clear();
    fileValues_ = cache_->copy();
    // Our own rename is the one change expected; anything more is another writer's, and the next
    // synchronize reads the file again.
    auto expected = before;
    if (expected) ++expected->renamesOnto;
    const auto after = watch_ ? watch_->look(file_) : std::nullopt;
    known_ = expected && after == expected ? after : std::nullopt;
    return true;
}

bool PreferenceDomain::applyPendingTo(Ref<Dictionary> fromFile)
{
    // The fresh read becomes the cache, with this process's pending keys on top.
    auto merged = std::move(fromFile);
    bool changed = false;
    for (const auto& key : pending_) {
        Object* mine = cache_->get(key);
        if (core::isEqual(mine, merged->get(key))) continue;
        merged->set(key, Ref<Object>::retain(mine));
        changed = true;
    }
    cache_ = std::move(merged);
    loaded_ = true;
    return changed;
}

} // namespace sc::prefs
