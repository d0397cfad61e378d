#pragma once

#include <string>
#include <typeinfo>

namespace zemrak {

// The type's name as a person writes it ("zemrak::DecimalError"), on every compiler.
std::string readable_type_name(const std::type_info& type);

}  // namespace zemrak
