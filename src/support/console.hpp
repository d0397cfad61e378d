#pragma once

namespace zemrak {

// Windows: the console shows the program's UTF-8 output as such (its own
// code page, 936 on a Chinese system, would garble it), and gets its own
// code page back when the program exits normally. Elsewhere nothing.
void show_utf8_in_console();

// Whether standard output and standard error show in the same terminal or
// console window: a line written to both would then appear twice.
bool outputs_share_a_console();

}  // namespace zemrak
