// Whether a sanitizer instruments this build: NATJOIN_SANITIZED is defined
// under AddressSanitizer or ThreadSanitizer, whichever compiler built it.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NATJOIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NATJOIN_SANITIZED 1
#endif
#endif
