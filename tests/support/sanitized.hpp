#pragma once

// BREVANE_SANITIZED is 1 in a build under AddressSanitizer or
// ThreadSanitizer, whose allocators keep memory of their own and whose
// shadow memory counts in the process's size.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BREVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BREVANE_SANITIZED 1
#endif
#endif
