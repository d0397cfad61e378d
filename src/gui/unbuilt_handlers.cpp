#include "gui/main_window.hpp"

// Handlers whose roles are not built yet. Their buttons and notifications are
// already wired to them, so each role replaces only its own function here.
// They do nothing: none of them pretends to do its work.

namespace zemrak::gui {

void BotGUI::update_proxy_ui(const QString&, const QString&) {}

}  // namespace zemrak::gui
