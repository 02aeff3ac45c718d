#pragma once

// The preference calls of the agent and the configurator, under their familiar names. A user is
// kCFPreferencesCurrentUser or a login name; a host is kCFPreferencesAnyHost or
// kCFPreferencesCurrentHost. Reads come from this process's cache of the domain; a synchronize
// writes this process's changes and brings in every other process's. Copy calls return a new
// reference the caller gives back with CFRelease. Problems are reported on standard error.
#include "platform/core/CoreFoundation.h"

extern const CFStringRef kCFPreferencesCurrentUser;
extern const CFStringRef kCFPreferencesAnyHost;
extern const CFStringRef kCFPreferencesCurrentHost;

// The value of `key`, or null.
CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID, CFStringRef userName,
                                         CFStringRef hostName);
// The values of the given keys that exist; of every key when `keysToFetch` is null. Never null
// for a domain that can be located: an empty domain gives an empty dictionary.
CFDictionaryRef CFPreferencesCopyMultiple(CFArrayRef keysToFetch, CFStringRef applicationID, CFStringRef userName,
                                          CFStringRef hostName);
// Stores `value` under `key`; a null value removes the key.
void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID, CFStringRef userName,
                           CFStringRef hostName);
// Stores every key of `keysToSet` and removes every key named in `keysToRemove`; other keys stay.
void CFPreferencesSetMultiple(CFDictionaryRef keysToSet, CFArrayRef keysToRemove, CFStringRef applicationID,
                              CFStringRef userName, CFStringRef hostName);
// True when the domain's changes are stored and the cache equals the file.
Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName);

// The same for the current user on any host.
CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);
