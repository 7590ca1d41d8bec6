#include "platform/thread_name.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace quorvane::platform {

void NameCurrentThread(const char* name) {
    // The kernel refuses names longer than 15 bytes instead of cutting them.
    const std::string kept(name, ::strnlen(name, 15));
    (void)::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace quorvane::platform
