// The one seam between the library and the system it runs on: system properties, device paths
// and the allocator's release call. The device build maps these onto the platform's property
// service, access() and open(); the host build (host_*.cpp) onto an in-process property store and
// a device root directory.
#ifndef OVEL_PLATFORM_PLATFORM_H
#define OVEL_PLATFORM_PLATFORM_H

#include <climits>
#include <cstdint>
#include <cstdio>

#include "base/owners.h"

namespace ovel::platform {

// A system property value, terminator included, never exceeds this.
constexpr int kPropertyValueSize = 92;

// Copies the value of `key`, or `default_value` when the property is unset, into `value`.
// Returns the length copied.
int GetProperty(const char* key, char (&value)[kPropertyValueSize], const char* default_value);

// The property service's change serial, in `serial`: it changes whenever any property changes,
// so while it stays the same every property reads as it did. Read with acquire order: a change
// it shows is seen by the reads that follow. false when it cannot be had; every read is then
// made afresh. 64 bits on a host, which never wraps; the device's property area counts in 32.
bool PropertySerial(uint64_t* serial);

// The path on this system that the device path names, into `out`: the path itself on a device,
// the path under the device root on a host. false for a null or empty path, which names no file,
// and for one whose result does not fit: cut short, it could name another, existing file.
bool ResolveDevicePath(const char* path, char (&out)[PATH_MAX]);

// true when the device path exists. A path that cannot be resolved counts as absent.
bool DevicePathExists(const char* path);

// Opens the device path for reading, close-on-exec; none when it cannot be resolved or opened, or
// names a directory (which is no feature file, so a load goes on to its fallback).
base::ScopedDescriptor OpenDeviceFile(const char* path);

// Gives the allocator's free pages back to the system, as far as the allocator can.
void ReleaseFreeMemory();

// What the ovelfeature tool's --root, --props and --prop need: on a host the device root and the
// properties are the process's own to set; on a device they are the system's, so
// ProcessOwnsDeviceState() is false and SetProperty() changes nothing.
bool ProcessOwnsDeviceState();
// Sets `key` to `value` ("" unsets it); 0, or -1 with nothing changed.
int SetProperty(const char* key, const char* value);

}  // namespace ovel::platform

#endif  // OVEL_PLATFORM_PLATFORM_H
