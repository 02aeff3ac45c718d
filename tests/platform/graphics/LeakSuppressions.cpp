// Fontconfig keeps the patterns of the fonts Pango has resolved until the process ends, in
// caches the leak checker cannot see through, and has no safe way to drop them while Pango still
// holds its font map. Only its own allocations are exempt; a leak of ours that merely passes
// through it is still reported by the frames above.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
