#pragma once

// Which sanitizer instruments this build. GCC defines __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__; clang
// answers __has_feature instead.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KD_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define KD_THREAD_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__) && !defined(KD_ADDRESS_SANITIZER)
#define KD_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(KD_THREAD_SANITIZER)
#define KD_THREAD_SANITIZER 1
#endif
