/* SPDX-License-Identifier: MIT */
// Where the tests make their scratch files and folders: $TMPDIR when set, /tmp otherwise, so
// that a check can run a test program in a folder of its own and see what it left there.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace testutil {

// A mkstemp/mkdtemp template "DIR/PREFIX-XXXXXX", as a writable buffer.
inline std::vector<char> tempTemplate(const char *prefix) {
    const char *dir = std::getenv("TMPDIR");
    std::string t = std::string(dir && *dir ? dir : "/tmp") + "/" + prefix + "-XXXXXX";
    return std::vector<char>(t.c_str(), t.c_str() + t.size() + 1);
}

} // namespace testutil
