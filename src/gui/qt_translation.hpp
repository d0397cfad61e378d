// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QCoreApplication;

namespace zemrak::gui {

// Loads Qt's own Chinese texts (the standard buttons' "确定", "取消", ...):
// "qtbase_zh_CN.qm" from the "translations" folder beside the program where a
// package ships it, else from Qt's installed translations. Returns false when
// neither has it; the standard dialogs then speak English.
bool install_qt_translation(QCoreApplication& app);

}  // namespace zemrak::gui
