// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/panels/credentials_panel.hpp"

#include "core/checks/proxy_check.hpp"
#include "gui/guarded.hpp"
#include "gui/panels/form_widgets.hpp"
#include "gui/signal_emitter.hpp"
#include "gui/window_texts.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <initializer_list>

namespace zemrak::gui {

// Builds the key row and the proxy row, joins them to the panel's slots, and gives the rest of the
// window the chosen proxy and a lock for the time of a run. Clicks go straight to the slots, while
// results return as signals of log_, so log_ must be a live object when the panel is constructed.
// In both rows the label takes column 0 and a box of controls spans columns 1 and 2, which keeps
// column 0 free for aligning labels across grids.
CredentialsPanel::CredentialsPanel(SignalEmitter* log, WindowWorkers* workers, QWidget* parent)
    : QWidget(parent), log_(log), workers_(workers) {
    setObjectName(QStringLiteral("credentials_panel"));
    grid_ = form_grid(this);

    grid_->addWidget(right_aligned_label(text::kLabelSecret), 0, 0);
    secret_input = line_edit("secret_input", field_name(text::kLabelSecret), text::kSecretPlaceholder);
    secret_input->setEchoMode(QLineEdit::Password);
    btn_test_secret = button("btn_test_secret", text::kTestSecretButton);
    btn_test_secret->setFixedWidth(60);
    btn_save_secret = button("btn_save_secret", text::kSaveSecretButton);
    btn_save_secret->setFixedWidth(60);
    auto* secret_box = cell_box();
    secret_box->addWidget(secret_input);
    secret_box->addWidget(btn_test_secret);
    secret_box->addWidget(btn_save_secret);
    grid_->addLayout(secret_box, 0, 1, 1, 2);

    grid_->addWidget(right_aligned_label(text::kLabelProxy), 1, 0);
    proxy_type_combo = named(new QComboBox, "proxy_type_combo", field_name(text::kLabelProxy));
    // proxy_choice hands the shown item text to stored_proxy_type, so a text changed here must
    // still be recognised there, or the choice silently becomes "none".
    proxy_type_combo->addItems({QString::fromUtf8(text::kProxyNone), QString::fromUtf8(text::kProxyHttp),
                                QString::fromUtf8(text::kProxySocks5)});
    proxy_type_combo->setCurrentIndex(0);
    proxy_type_combo->setFixedWidth(75);
    proxy_string_input =
        line_edit("proxy_string_input", QString::fromUtf8(text::kProxyPlaceholder), text::kProxyPlaceholder);
    btn_test_proxy = button("btn_test_proxy", text::kTestProxyButton);
    btn_test_proxy->setFixedWidth(35);
    auto* proxy_box = cell_box();
    proxy_box->addWidget(proxy_type_combo);
    proxy_box->addWidget(proxy_string_input);
    proxy_box->addWidget(btn_test_proxy);
    grid_->addLayout(proxy_box, 1, 1, 1, 2);

    limit_to_line_height({proxy_type_combo, btn_test_secret, btn_save_secret, btn_test_proxy});

    connect(btn_test_secret, &QPushButton::clicked, this, &CredentialsPanel::test_totp_secret);
    connect(btn_save_secret, &QPushButton::clicked, this, &CredentialsPanel::save_totp_secret);
    connect(btn_test_proxy, &QPushButton::clicked, this, &CredentialsPanel::handle_proxy_test_button_click);
    // The button is the context object: a signal emitted on a worker thread is delivered in the
    // button's own thread, and the connection ends with the button.
    connect(log_, &SignalEmitter::proxy_test_finished_signal, btn_test_proxy,
            [this] { btn_test_proxy->setEnabled(true); });
    connect(log_, &SignalEmitter::update_proxy_ui_signal, this, &CredentialsPanel::update_proxy_ui);
    connect(log_, &SignalEmitter::proxy_checked_signal, this, &CredentialsPanel::note_proxy_check);
}

// Reads the controls at the moment of the call. The text is returned even when the type is "none",
// so a caller has to look at the type first; " host:1080 " comes back as "host:1080".
ProxyChoice CredentialsPanel::proxy_choice() const {
    return ProxyChoice{stored_proxy_type(proxy_type_combo->currentText().toStdString()).value_or("none"),
                       proxy_string_input->text().trimmed().toStdString()};
}

void CredentialsPanel::set_run_active(bool active) {
    // The key field is not in the list: a key can still be typed and tested during a run, just not
    // saved. The element type is spelled out because the pointers are of different classes and
    // would not deduce to a common one.
    for (QWidget* field : std::initializer_list<QWidget*>{btn_save_secret, proxy_type_combo, proxy_string_input}) {
        field->setEnabled(!active);
    }
}

}  // namespace zemrak::gui
