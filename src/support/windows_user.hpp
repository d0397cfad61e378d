#pragma once

#ifdef _WIN32
#include <string>
#include <vector>

namespace zemrak {

// The running user's TOKEN_USER (its SID at User.Sid), empty when the
// process token cannot be read.
std::vector<unsigned char> current_user_token();

// The running user's SID as text ("S-1-5-21-..."), empty when unknown.
std::wstring current_user_sid_text();

}  // namespace zemrak
#endif
