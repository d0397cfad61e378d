#include "support/core_dumps.hpp"

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace zemrak {

void keep_secrets_out_of_core_dumps() {
#if defined(__linux__)
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#if !defined(__SANITIZE_ADDRESS__)
    // The leak checker of AddressSanitizer builds stops the process's threads
    // with ptrace, which a process that is not dumpable refuses.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
#endif
}

}  // namespace zemrak
