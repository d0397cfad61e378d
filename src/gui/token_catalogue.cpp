/*
 * Loads the tokens, fills the combo in full or filtered, and carries a choice into the settings.
 * Item data links a combo row to `tokens_`, since row numbers differ: the full list has a leading
 * prompt and a filtered one skips entries. The filter refills the combo with the selection handler
 * disconnected and connects it again afterwards.
 */
#include "core/exchange/token_catalogue.hpp"

#include "config/bot_config.hpp"
#include "config/token_settings.hpp"
#include "gui/main_window.hpp"
#include "gui/window_texts.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace zemrak::gui {

// Each token item's data is the entry's position in `tokens_` (a full load
// rebuilds the combo whenever `tokens_` changes); placeholders carry none.

void BotGUI::load_and_populate_tokens() {
    guarded("load_and_populate_tokens", [&] {
        tokens_ = load_tokens_from_web([this](const std::string& line) { log_summary(line); });
        std::vector<std::size_t> all(tokens_.size());
        // The full list maps each position to itself: three tokens give 0, 1, 2.
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        token_combo->clear();
        if (tokens_.empty()) {
            token_combo->addItem(QString::fromUtf8(text::kLoadFailedItem));
            return;
        }
        show_tokens(all, true);
        connect_token_selection();
    });
}

void BotGUI::filter_token_list() {
    guarded("filter_token_list", [&] {
        const QString search = token_search_input->text().toLower();
        // Adding to an empty combo makes its first item current; with the handler connected,
        // typing a search would select the first match.
        disconnect_token_selection();
        token_combo->clear();
        if (search.isEmpty()) {
            // Clearing the search fetches the list again; that call also reconnects the handler
            // once tokens are loaded.
            load_and_populate_tokens();
            return;
        }
        std::vector<std::size_t> matches;
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            if (QString::fromStdString(tokens_[i].symbol).toLower().startsWith(search)) matches.push_back(i);
        }
        if (matches.empty()) {
            token_combo->addItem(QString::fromUtf8(text::kNotFoundItem));
        } else {
            show_tokens(matches, false);
        }
        connect_token_selection();
        // A sole match is chosen only when its symbol is typed whole: "ab" selects AB, but not if
        // ABC is listed too, as that makes two matches.
        if (matches.size() == 1 && QString::fromStdString(tokens_[matches[0]].symbol).toLower() == search) {
            token_combo->setCurrentIndex(0);
            // Index 0 became current when the item was added, so setCurrentIndex emits nothing and
            // the handler is called by hand.
            handle_token_selected(0);
        }
    });
}

void BotGUI::handle_token_selected(int index) {
    guarded("handle_token_selected", [&] {
        if (index < 0) return;
        QLabel* row = info_labels.at(QString::fromUtf8(text::kRowToken));
        QVariant data = token_combo->itemData(index);
        // Placeholders carry no data, so choosing one clears the stored symbol.
        if (!data.isValid() || data.toULongLong() >= tokens_.size()) {
            row->setText(QString::fromUtf8(text::kEmptyValue));
            bot_config().set(&BotSettings::SYMBOL, std::string());
            return;
        }
        const TokenEntry& entry = tokens_[data.toULongLong()];
        select_token(bot_config(), entry.symbol, entry.base_asset);
        row->setText(QString::fromStdString(entry.symbol));
        log_summary(check_text::fill(text::kTokenSelectedLine, "symbol", entry.symbol));
    });
}

void BotGUI::show_tokens(const std::vector<std::size_t>& indices, bool with_choose_item) {
    if (with_choose_item) token_combo->addItem(QString::fromUtf8(text::kChooseTokenItem));
    for (std::size_t i : indices) {
        token_combo->addItem(QString::fromStdString(tokens_[i].name), QVariant::fromValue<qulonglong>(i));
    }
}

void BotGUI::connect_token_selection() {
    // Dropping the old connection first keeps the handler from running twice per change.
    disconnect_token_selection();
    token_selection_ =
        connect(token_combo, &QComboBox::currentIndexChanged, this, &BotGUI::handle_token_selected);
}

void BotGUI::disconnect_token_selection() {
    if (token_selection_) disconnect(token_selection_);
    token_selection_ = {};
}

}  // namespace zemrak::gui
