// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <string>
#include <typeinfo>

namespace zemrak {

// The type's name as a person writes it ("zemrak::DecimalError"), on every compiler.
std::string readable_type_name(const std::type_info& type);

// "{type}: {what}" for a std::exception, "unknown exception" for anything else.
std::string describe_exception(const std::exception_ptr& error);

}  // namespace zemrak
