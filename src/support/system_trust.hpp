// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <openssl/ssl.h>

namespace zemrak {

// Makes `context` trust the system's root certificates: OpenSSL's default
// folders on Linux; on Windows, where OpenSSL has no such folders, the
// certificates of the system's "ROOT" store. Returns false when none could
// be loaded (every peer would then fail its check).
bool trust_system_roots(SSL_CTX* context);

}  // namespace zemrak
