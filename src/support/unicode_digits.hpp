// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace zemrak {

// Value 0-9 of a Unicode decimal digit (general category Nd), or -1.
int unicode_decimal_value(char32_t code_point);

}  // namespace zemrak
