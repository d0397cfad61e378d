// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/exchange/token_catalogue.hpp"
#include "core/session/run_request.hpp"

#include <QMetaObject>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;

namespace zemrak::gui {

class SignalEmitter;
class TokenComboBox;

// The run form at the top of the control panel: the token (chosen from the
// token list, with a search field and the debug mode box beside it), the
// number of cycles and the amount, the pause between cycles, the optional
// limits and the history button. It owns the token list and remembers the
// last started run's form in a small INI file beside config.json.
class RunFormPanel : public QWidget {
    Q_OBJECT
public:
    // `log` takes the panel's log lines.
    explicit RunFormPanel(SignalEmitter* log, QWidget* parent = nullptr);

    QGridLayout* grid() const { return grid_; }
    QCheckBox* debug_box() const { return debug_checkbox; }
    QPushButton* history_button() const { return btn_history; }
    QCheckBox* notifications_box() const { return notifications_checkbox; }
    QCheckBox* clock_sync_box() const { return clock_sync_checkbox; }

    // Fills token_combo from the token list (downloaded, else the cache).
    void load_and_populate_tokens();
    const std::vector<TokenEntry>& tokens() const { return tokens_; }
    // The current item carries a token of the list (not a placeholder).
    bool token_chosen() const;
    // The form's numbers as typed and its two flags.
    RunForm form() const;

    // While a run is active the fields it was started with hold still: the
    // token, its search and every figure. Debug mode and the history stay.
    void set_run_active(bool active);

    // The last started run's form: kept at each start, filled in at construction.
    void remember_form() const;
    void fill_form_from_memory();

public slots:
    void filter_token_list();
    // Enter in the search field: the first token the list shows is chosen.
    void pick_first_match();
    void handle_token_selected(int index);

signals:
    // The chosen token's symbol, empty for none: the info panel shows it.
    void token_shown(const std::string& symbol);

private:
    void remember_tick(QCheckBox* box, const QString& key, bool fallback);
    void show_tokens(const std::vector<std::size_t>& indices, bool with_choose_item);
    void connect_token_selection();
    // Makes the chosen token the combo's item when the list holds it, without
    // choosing it again.
    void show_chosen_token();
    void disconnect_token_selection();

    TokenComboBox* token_combo = nullptr;
    QLineEdit* token_search_input = nullptr;
    QCheckBox* debug_checkbox = nullptr;
    QLineEdit* trade_count_input = nullptr;
    QLineEdit* trade_amount_input = nullptr;
    QCheckBox* amount_float_checkbox = nullptr;
    QLineEdit* trade_delay_input = nullptr;
    QCheckBox* random_delay_checkbox = nullptr;
    QCheckBox* notifications_checkbox = nullptr;
    QCheckBox* clock_sync_checkbox = nullptr;
    QLineEdit* loss_limit_input = nullptr;
    QLineEdit* target_volume_input = nullptr;
    QPushButton* btn_history = nullptr;

    SignalEmitter* log_;
    QGridLayout* grid_ = nullptr;
    // The token list; each token item's data is the entry's position in it
    // (a full load rebuilds the combo whenever the list changes), while
    // placeholder items carry none.
    std::vector<TokenEntry> tokens_;
    QMetaObject::Connection token_selection_;
    // The token last chosen (its base asset); none before the first choice
    // and after the placeholder was chosen.
    std::optional<std::string> chosen_base_asset_;
};

}  // namespace zemrak::gui
