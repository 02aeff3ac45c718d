#include "platform/session/SessionDictionary.h"

namespace sc::session {

core::Ref<core::Dictionary> makeSessionDictionary(const SessionState& state)
{
    auto dictionary = core::make<core::Dictionary>();
    dictionary->set(kSessionLoginDoneKey, core::Ref<core::Object>::retain(core::Boolean::withValue(state.loginDone)));
    dictionary->set(kSessionUserNameKey, core::make<core::String>(state.userName));
    // 64 bits: every uid fits, and the reader picks the width it wants.
    dictionary->set(kSessionUserIDKey, core::Number::int64(static_cast<std::int64_t>(state.userID)));
    dictionary->set(kSessionOnConsoleKey, core::Ref<core::Object>::retain(core::Boolean::withValue(state.onConsole)));
    return dictionary;
}

} // namespace sc::session
