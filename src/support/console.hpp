// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <string_view>

namespace zemrak {

// Windows: standard output and standard error, where they are a console,
// show the program's UTF-8 text as such: written as UTF-16 to the console,
// whatever its code page (936 on a Chinese system) and whatever the C
// runtime would make of the bytes. Elsewhere nothing.
void show_utf8_in_console();

// Windows: writes `text` (UTF-8) to `stream` as UTF-16 when the stream is a
// console, and says whether it did; elsewhere false.
bool write_to_console(std::FILE* stream, std::string_view text);

// Whether standard output and standard error show in the same terminal or
// console window: a line written to both would then appear twice.
bool outputs_share_a_console();

}  // namespace zemrak
