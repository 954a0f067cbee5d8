/* SPDX-License-Identifier: MIT */
// Immutable UTF-8 string object.
#pragma once

#include "Object.h"

#include <string>

namespace kit {

// Holds text moved in at construction and offers no method to change it, so holders can share one
// object.
class String : public Object {
public:
    static Ref<String> create(std::string utf8) { return make<String>(std::move(utf8)); }
    explicit String(std::string utf8) : s_(std::move(utf8)) {}

    // The reference is valid while this object lives; keep a Ref meanwhile.
    const std::string &utf8() const { return s_; }
    size_t length() const { return s_.size(); } // bytes; 0 means empty
    bool empty() const { return s_.empty(); }

private:
    std::string s_;
};

} // namespace kit
