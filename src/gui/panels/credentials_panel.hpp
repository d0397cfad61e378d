// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <string>

class QComboBox;
class QGridLayout;
class QLineEdit;
class QPushButton;

namespace zemrak::gui {

class SignalEmitter;
class WindowWorkers;

// The proxy the form shows, as the settings record stores it.
struct ProxyChoice {
    std::string type;  // "none", "http" or "socks5"
    std::string text;  // trimmed
};

// The credentials rows of the control panel: the authenticator key with its
// test and save buttons, and the proxy with its check button. It also takes
// the pasted browser session (its button stands in the run buttons' row):
// a session is proven through the proxy this panel shows.
class CredentialsPanel : public QWidget {
    Q_OBJECT
public:
    // `log` takes the panel's log lines and carries the workers' results
    // back; the checks and the capture run on `workers`.
    CredentialsPanel(SignalEmitter* log, WindowWorkers* workers, QWidget* parent = nullptr);

    QGridLayout* grid() const { return grid_; }
    ProxyChoice proxy_choice() const;
    // While a run is active what it was started with holds still: the proxy
    // fields and the key's save. The key's test and the proxy's check change
    // nothing the run reads and stay usable.
    void set_run_active(bool active);
    // Why the last check of exactly this proxy failed; absent when it was not
    // checked, or its last check passed.
    std::optional<std::string> failed_check_reason(const ProxyChoice& proxy) const;

public slots:
    void test_totp_secret();
    void save_totp_secret();
    void handle_proxy_test_button_click();
    void update_proxy_ui(const QString& proxy_type, const QString& proxy_string);
    void note_proxy_check(const QString& type_text, const QString& proxy_string, const QString& reason);
    void parse_headers_dialog();

private:
    QLineEdit* secret_input = nullptr;
    QPushButton* btn_test_secret = nullptr;
    QPushButton* btn_save_secret = nullptr;
    QComboBox* proxy_type_combo = nullptr;
    QLineEdit* proxy_string_input = nullptr;
    QPushButton* btn_test_proxy = nullptr;

    struct FailedCheck {
        ProxyChoice proxy;
        std::string reason;
    };
    std::optional<FailedCheck> failed_check_;

    SignalEmitter* log_;
    WindowWorkers* workers_;
    QGridLayout* grid_ = nullptr;
};

}  // namespace zemrak::gui
