// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/panels/run_form_panel.hpp"

#include "config/bot_config.hpp"
#include "config/deployment_settings.hpp"
#include "config/token_settings.hpp"
#include "core/checks/check_texts.hpp"
#include "gui/guarded.hpp"
#include "gui/panels/form_widgets.hpp"
#include "gui/signal_emitter.hpp"
#include "gui/token_combo_box.hpp"
#include "gui/window_memory.hpp"
#include "gui/window_texts.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include <filesystem>
#include <initializer_list>

namespace zemrak::gui {
namespace {

// Lays out the fields that describe a run, reads them into a RunForm and saves them for the next
// start of the program. The token combo is the involved part: an item's data is an index into
// tokens_, while items without data are messages such as "not found". Since indices change with a
// reload, the choice itself is held as a base asset in chosen_base_asset_. Picking an item runs
// handle_token_selected through a connection that filter_token_list takes off while it rebuilds
// the list, so that typing does not change the choice.
std::string field_text(const QLineEdit* field) { return field->text().toStdString(); }

}  // namespace

RunFormPanel::RunFormPanel(SignalEmitter* log, QWidget* parent) : QWidget(parent), log_(log) {
    setObjectName(QStringLiteral("run_form_panel"));
    grid_ = form_grid(this);

    QLabel* token_label = right_aligned_label(text::kLabelChooseToken);
    grid_->addWidget(token_label, 0, 0);
    token_combo = named(new TokenComboBox, "token_combo", field_name(text::kLabelChooseToken));
    // The label names the combo for screen readers that name a combo by its
    // current item and its label relation.
    token_label->setBuddy(token_combo);
    // Sized by the row's stretch, not by its longest token name (which would
    // squeeze the search field); the open list still shows whole names.
    token_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    token_combo->setMinimumContentsLength(4);
    token_search_input =
        line_edit("token_search_input", QString::fromUtf8(text::kSearchPlaceholder), text::kSearchPlaceholder);
    auto* token_box = cell_box();
    token_box->addWidget(token_combo, 2);
    token_box->addWidget(token_search_input, 1);
    grid_->addLayout(token_box, 0, 1);
    debug_checkbox = checkbox("debug_checkbox", text::kDebugCheckbox, false);
    grid_->addWidget(debug_checkbox, 0, 2);

    trade_count_input =
        line_edit("trade_count_input", field_name(text::kLabelTradeCount), text::kTradeCountPlaceholder);
    trade_count_input->setFixedWidth(65);
    trade_amount_input =
        line_edit("trade_amount_input", field_name(text::kLabelTradeAmount), text::kTradeAmountPlaceholder);
    trade_amount_input->setFixedWidth(65);
    amount_float_checkbox = checkbox("amount_float_checkbox", text::kAmountFloatCheckbox, true);
    auto* trade_box = cell_box();
    trade_box->addWidget(new QLabel(QString::fromUtf8(text::kLabelTradeCount)));
    trade_box->addWidget(trade_count_input);
    trade_box->addWidget(new QLabel(QString::fromUtf8(text::kLabelTradeAmount)));
    trade_box->addWidget(trade_amount_input);
    trade_box->addWidget(amount_float_checkbox);
    // In the row with room to spare: the log keeps its width.
    notifications_checkbox = checkbox("notifications_checkbox", text::kNotificationsCheckbox, true);
    trade_box->addWidget(notifications_checkbox);
    clock_sync_checkbox = checkbox("clock_sync_checkbox", text::kClockSyncCheckbox, false);
    clock_sync_checkbox->setToolTip(QString::fromUtf8(text::kClockSyncCheckboxTip));
    trade_box->addWidget(clock_sync_checkbox);
    trade_box->addStretch();
    grid_->addLayout(trade_box, 1, 0, 1, 3);

    grid_->addWidget(right_aligned_label(text::kLabelTradeDelay), 2, 0);
    trade_delay_input = line_edit("trade_delay_input", field_name(text::kLabelTradeDelay), nullptr);
    trade_delay_input->setText(QString::fromUtf8(text::kTradeDelayDefault));
    trade_delay_input->setFixedWidth(202);
    random_delay_checkbox = checkbox("random_delay_checkbox", text::kRandomDelayCheckbox, true);
    auto* delay_box = cell_box();
    delay_box->addWidget(trade_delay_input);
    delay_box->addWidget(random_delay_checkbox);
    delay_box->addStretch();
    grid_->addLayout(delay_box, 2, 1, 1, 2);

    // Optional limits of a run, under the delay.
    grid_->addWidget(right_aligned_label(text::kLabelLossLimit), 3, 0);
    loss_limit_input = line_edit("loss_limit_input", field_name(text::kLabelLossLimit), text::kRunLimitPlaceholder);
    loss_limit_input->setFixedWidth(65);
    target_volume_input =
        line_edit("target_volume_input", field_name(text::kLabelTargetVolume), text::kRunLimitPlaceholder);
    target_volume_input->setFixedWidth(65);
    auto* limits_box = cell_box();
    limits_box->addWidget(loss_limit_input);
    limits_box->addWidget(new QLabel(QString::fromUtf8(text::kLabelTargetVolume)));
    limits_box->addWidget(target_volume_input);
    limits_box->addStretch();
    btn_history = button("btn_history", text::kHistoryButton);
    btn_history->setFixedWidth(60);
    limits_box->addWidget(btn_history);
    grid_->addLayout(limits_box, 3, 1, 1, 2);

    limit_to_line_height({token_combo, btn_history});
    connect(token_search_input, &QLineEdit::textChanged, this, &RunFormPanel::filter_token_list);
    connect(token_search_input, &QLineEdit::returnPressed, this, &RunFormPanel::pick_first_match);
    remember_tick(notifications_checkbox, "form/notifications", true);
    remember_tick(clock_sync_checkbox, "form/clock_sync", false);
}

// Remembered as soon as it changes: a tick of the program, no figure of a run.
void RunFormPanel::remember_tick(QCheckBox* box, const QString& key, bool fallback) {
    // Set before the connection below, so loading the remembered tick does not write it straight
    // back.
    box->setChecked(QSettings(window_memory_path(), QSettings::IniFormat).value(key, fallback).toBool());
    // The key is copied into the lambda, which outlives this call; each toggle opens the settings
    // afresh.
    connect(box, &QCheckBox::toggled, this, [key](bool on) {
        QSettings memory(window_memory_path(), QSettings::IniFormat);
        memory.setValue(key, on);
        save_window_memory(memory);
    });
}

// Judges the item now shown, not chosen_base_asset_: the "choose", "not found" and "load failed"
// items carry no data and give false, even while an earlier choice is still kept.
bool RunFormPanel::token_chosen() const {
    return token_combo->currentIndex() >= 0 && token_combo->currentData().isValid();
}

RunForm RunFormPanel::form() const {
    return RunForm{field_text(trade_count_input),      field_text(trade_amount_input),
                   field_text(trade_delay_input),      random_delay_checkbox->isChecked(),
                   amount_float_checkbox->isChecked(), field_text(loss_limit_input),
                   field_text(target_volume_input)};
}

// Locks the fields form() reads and the token search. The debug, notification and clock sync boxes
// and the history button are left as they are, so they can be used during a run.
void RunFormPanel::set_run_active(bool active) {
    for (QWidget* field : std::initializer_list<QWidget*>{
             token_combo, token_search_input, trade_count_input, trade_amount_input, amount_float_checkbox,
             trade_delay_input, random_delay_checkbox, loss_limit_input, target_volume_input}) {
        field->setEnabled(!active);
    }
}

void RunFormPanel::load_and_populate_tokens() {
    guarded(log_, "load_and_populate_tokens", [&] {
        // Replaces the whole list, so indices held by the combo's items no longer count; the combo
        // is therefore cleared and refilled below.
        tokens_ = load_tokens_from_web([this](const std::string& line) { log_->summary(line); });
        std::vector<std::size_t> all(tokens_.size());
        // Lists every index in order, {0, 1, 2} for three tokens, because show_tokens takes
        // indices and not tokens.
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        token_combo->clear();
        if (tokens_.empty()) {
            // Added without data, so token_chosen() stays false. Returning here leaves the
            // selection unconnected if it was so before, which filter_token_list uses to tell that
            // loading failed.
            token_combo->addItem(QString::fromUtf8(text::kLoadFailedItem));
            return;
        }
        show_tokens(all, true);
        // Connected after the items are in, so that on a first load adding them does not count as
        // a pick.
        connect_token_selection();
    });
}

// Typing filters the list and picks nothing (Enter or a click picks); the
// token chosen before stays chosen, and shown when the list holds it.
void RunFormPanel::filter_token_list() {
    guarded(log_, "filter_token_list", [&] {
        const QString search = token_search_input->text().toLower();
        // Must come before clear(): refilling makes the first item current, and
        // handle_token_selected would take that item, which has no data, as the user dropping the
        // token.
        disconnect_token_selection();
        token_combo->clear();
        if (search.isEmpty()) {
            // An emptied search loads the list anew instead of reusing tokens_, so the indices may
            // differ afterwards.
            load_and_populate_tokens();
            // Set again only if the load brought tokens. The signal is then taken off once more,
            // so that showing the earlier choice does not select and log it a second time.
            if (token_selection_) {
                disconnect_token_selection();
                show_chosen_token();
                connect_token_selection();
            }
            return;
        }
        // A symbol's start, or any part of a name ("蓝", "Lowland").
        std::vector<std::size_t> matches;
        // The search was lowered and both texts are lowered here, so case does not matter. For
        // "ab" the symbol ABC matches, but XAB does so only if its name contains "ab".
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            if (QString::fromStdString(tokens_[i].symbol).toLower().startsWith(search) ||
                QString::fromStdString(tokens_[i].name).toLower().contains(search)) {
                matches.push_back(i);
            }
        }
        if (matches.empty()) {
            token_combo->addItem(QString::fromUtf8(text::kNotFoundItem));
        } else {
            show_tokens(matches, true);
            // Done while the signal is off. If the chosen token is not among the matches, the
            // "choose" item stays current and chosen_base_asset_ is untouched.
            show_chosen_token();
        }
        // Reconnected even when nothing matched, so that picks work again from here on.
        connect_token_selection();
    });
}

// Takes the first item that stands for a token, passing over the "choose" and message items; with
// none in the list, Enter does nothing.
void RunFormPanel::pick_first_match() {
    guarded(log_, "pick_first_match", [&] {
        for (int index = 0; index < token_combo->count(); ++index) {
            const QVariant data = token_combo->itemData(index);
            if (!data.isValid()) continue;
            // Changing the index emits the signal that leads to handle_token_selected. An item
            // that is already current emits nothing, so the branch below calls the handler itself,
            // and only if that token is not yet the chosen one.
            if (token_combo->currentIndex() != index) {
                token_combo->setCurrentIndex(index);
            } else if (data.toULongLong() < tokens_.size() &&
                       tokens_[data.toULongLong()].base_asset != chosen_base_asset_.value_or("")) {
                handle_token_selected(index);
            }
            return;
        }
    });
}

// Finds the choice by base asset, since its row and index differ between a filtered and a full
// list. Callers switch the selection signal off first, or this would count as a new pick.
void RunFormPanel::show_chosen_token() {
    if (!chosen_base_asset_) return;
    for (int index = 0; index < token_combo->count(); ++index) {
        QVariant data = token_combo->itemData(index);
        if (data.isValid() && data.toULongLong() < tokens_.size() &&
            tokens_[data.toULongLong()].base_asset == *chosen_base_asset_) {
            token_combo->setCurrentIndex(index);
            return;
        }
    }
}

void RunFormPanel::handle_token_selected(int index) {
    guarded(log_, "handle_token_selected", [&] {
        // The combo reports -1 when it is cleared; that is not a choice, so the token is kept.
        if (index < 0) return;
        QVariant data = token_combo->itemData(index);
        // An item without data, such as "choose", drops the token: the shown symbol, the SYMBOL
        // setting and the remembered base asset are emptied together so that they agree.
        if (!data.isValid() || data.toULongLong() >= tokens_.size()) {
            emit token_shown(std::string());
            bot_config().set(&BotSettings::SYMBOL, std::string());
            chosen_base_asset_.reset();
            return;
        }
        const TokenEntry& entry = tokens_[data.toULongLong()];
        // Kept apart from the combo, so the choice survives a filter that hides it or a reload
        // that moves it.
        chosen_base_asset_ = entry.base_asset;
        select_token(bot_config(), entry.symbol, entry.base_asset);
        emit token_shown(entry.symbol);
        log_->summary(check_text::fill(text::kTokenSelectedLine, "symbol", entry.symbol));
    });
}

// Appends to the combo without clearing it. The data is the position in tokens_, not the row:
// indices {4, 9} after a "choose" item land in rows 1 and 2 but carry 4 and 9.
void RunFormPanel::show_tokens(const std::vector<std::size_t>& indices, bool with_choose_item) {
    if (with_choose_item) token_combo->addItem(QString::fromUtf8(text::kChooseTokenItem));
    for (std::size_t i : indices) {
        token_combo->addItem(QString::fromStdString(tokens_[i].name), QVariant::fromValue<qulonglong>(i));
    }
}

void RunFormPanel::connect_token_selection() {
    // Drops an existing connection first; otherwise repeated calls would add up and one pick would
    // be handled several times.
    disconnect_token_selection();
    token_selection_ =
        connect(token_combo, &QComboBox::currentIndexChanged, this, &RunFormPanel::handle_token_selected);
}

void RunFormPanel::disconnect_token_selection() {
    if (token_selection_) disconnect(token_selection_);
    // Emptied so that a later test of token_selection_ reads as not connected.
    token_selection_ = {};
}

// Saves the fields as typed, without judging them. The notification and clock sync ticks are
// missing here because remember_tick saves them on each change.
void RunFormPanel::remember_form() const {
    QSettings memory(window_memory_path(), QSettings::IniFormat);
    QVariant token = token_combo->currentData();
    // The base asset is saved, as an index would mean nothing after the next load. With no token
    // shown, the one saved earlier stays.
    if (token.isValid() && token.toULongLong() < tokens_.size()) {
        memory.setValue("form/base_asset", QString::fromStdString(tokens_[token.toULongLong()].base_asset));
    }
    memory.setValue("form/cycles", trade_count_input->text());
    memory.setValue("form/amount", trade_amount_input->text());
    memory.setValue("form/amount_float", amount_float_checkbox->isChecked());
    memory.setValue("form/delay", trade_delay_input->text());
    memory.setValue("form/random_delay", random_delay_checkbox->isChecked());
    memory.setValue("form/loss_limit", loss_limit_input->text());
    memory.setValue("form/target_volume", target_volume_input->text());
    save_window_memory(memory);
}

// Values are filled in as text: a start judges them as it judges typed ones.
void RunFormPanel::fill_form_from_memory() {
    QSettings memory(window_memory_path(), QSettings::IniFormat);
    // remember_form writes this key each time, so its absence means no form was saved and the
    // defaults stay in place.
    if (!memory.contains("form/cycles")) return;
    const std::string base_asset = memory.value("form/base_asset").toString().toStdString();
    // Needs the token list loaded beforehand. An empty base asset ends the loop at once, and one
    // no longer listed leaves the combo as it is.
    for (int index = 0; index < token_combo->count() && !base_asset.empty(); ++index) {
        QVariant data = token_combo->itemData(index);
        if (data.isValid() && data.toULongLong() < tokens_.size() &&
            tokens_[data.toULongLong()].base_asset == base_asset) {
            // With the selection connected, this runs handle_token_selected just as a click would,
            // so the token is also stored and announced.
            token_combo->setCurrentIndex(index);
            break;
        }
    }
    trade_count_input->setText(memory.value("form/cycles").toString());
    trade_amount_input->setText(memory.value("form/amount").toString());
    amount_float_checkbox->setChecked(memory.value("form/amount_float", true).toBool());
    // Falls back to the field's present text, so a memory without a delay keeps the default set in
    // the constructor.
    trade_delay_input->setText(memory.value("form/delay", trade_delay_input->text()).toString());
    random_delay_checkbox->setChecked(memory.value("form/random_delay", true).toBool());
    loss_limit_input->setText(memory.value("form/loss_limit").toString());
    target_volume_input->setText(memory.value("form/target_volume").toString());
}

}  // namespace zemrak::gui
