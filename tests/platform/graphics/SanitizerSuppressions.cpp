// What the sanitizers cannot judge in the font libraries, for the tests that draw text.

// Fontconfig keeps the patterns of the fonts Pango has resolved until the process ends, in
// caches the leak checker cannot see through, and has no safe way to drop them while Pango still
// holds its font map. Only its own allocations are exempt; a leak of ours that merely passes
// through it is still reported by the frames above.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

// Pango loads the font configuration on a thread of its own and hands it over under GLib's
// locks, which are futexes the thread checker does not see; what fontconfig's data is read with
// afterwards looks like a race to it. Qt (not instrumented) does the same with its own thread
// pool, which converts large images in parallel: its wait conditions are invisible too. Qt's xcb
// platform talks to the session bus from a thread of its own through libdbus and GLib's main
// context, whose locking and eventfd wake-ups the checker sees only in part (races and lock
// orders inside them are not ours); its event reader thread hands xcb's events to the main
// thread the same way.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libfontconfig.so\n"
           "called_from_lib:libfontconfig.so\n"
           "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6XcbQpa.so\n"
           "race:libQt6DBus.so\n"
           "race:libdbus-1.so\n"
           "deadlock:libdbus-1.so\n"
           "race:libglib-2.0.so\n";
}
