#pragma once
// CORVANTA_TEST_ASAN: defined in builds under AddressSanitizer, by either compiler's own sign.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANTA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANTA_TEST_ASAN 1
#endif
#endif
