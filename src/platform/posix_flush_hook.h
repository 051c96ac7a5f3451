// The call that flushes a descriptor to disk on POSIX systems, replaceable
// so that a test can make a flush fail or take its time, as a failing or
// slow disk does.
#ifndef PLATFORM_POSIX_FLUSH_HOOK_H_
#define PLATFORM_POSIX_FLUSH_HOOK_H_

#ifndef _WIN32

namespace platform {

using DataSyncCall = int (*)(int fd);

// Puts `call` in the place of fdatasync(); returns the call it replaces.
DataSyncCall ReplaceDataSyncForTest(DataSyncCall call);

}  // namespace platform

#endif  // !_WIN32
#endif  // PLATFORM_POSIX_FLUSH_HOOK_H_
