// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/type_name.hpp"

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

namespace zemrak {

std::string readable_type_name(const std::type_info& type) {
#if defined(__GNUG__)
    // GCC and Clang give mangled names; MSVC's are readable already.
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the pointer must be released with
    // std::free, not delete.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name) return name.get();
#endif
    return type.name();
}

std::string describe_exception(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Because `e` is a reference to a polymorphic type, typeid gives the class actually
        // thrown, not std::exception.
        return readable_type_name(typeid(e)) + ": " + e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace zemrak
