// The run form remembered between sessions: what the last started run was
// given, in a small INI file of the window beside config.json.
#include "gui/main_window.hpp"
#include "gui/window_texts.hpp"

#include <QCheckBox>
#include <QLineEdit>
#include <QSettings>

namespace zemrak::gui {

namespace {

// Saves the run form's fields under the form/ keys of an INI file and puts them back later; the
// saving and the filling method must agree on those keys. The token is stored by its base asset,
// because its place in the list may change. It is found again through the index into tokens_ that
// a combo entry carries as data, so the combo and tokens_ have to be filled before the form is.
QString memory_path() {
    return QString::fromStdWString((BotGUI::get_app_base_path() / text::kFormMemoryFileName).wstring());
}

}  // namespace

void BotGUI::remember_form() {
    QSettings memory(memory_path(), QSettings::IniFormat);
    QVariant token = token_combo->currentData();
    // An entry without a usable index writes nothing, which leaves the base asset saved earlier in
    // the file.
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
    memory.sync();
}

// Values are filled in as text: a start judges them as it judges typed ones.
void BotGUI::fill_form_from_memory() {
    QSettings memory(memory_path(), QSettings::IniFormat);
    // The cycles key stands for a saved form: without it the fields keep what they show instead of
    // being emptied by the missing values below.
    if (!memory.contains("form/cycles")) return;
    const std::string base_asset = memory.value("form/base_asset").toString().toStdString();
    for (int index = 0; index < token_combo->count() && !base_asset.empty(); ++index) {
        QVariant data = token_combo->itemData(index);
        if (data.isValid() && data.toULongLong() < tokens_.size() &&
            tokens_[data.toULongLong()].base_asset == base_asset) {
            token_combo->setCurrentIndex(index);
            break;
        }
    }
    trade_count_input->setText(memory.value("form/cycles").toString());
    trade_amount_input->setText(memory.value("form/amount").toString());
    // For a key missing from the file the two checkboxes fall back to checked and the delay to
    // what its field already shows; the other fields become empty.
    amount_float_checkbox->setChecked(memory.value("form/amount_float", true).toBool());
    trade_delay_input->setText(memory.value("form/delay", trade_delay_input->text()).toString());
    random_delay_checkbox->setChecked(memory.value("form/random_delay", true).toBool());
    loss_limit_input->setText(memory.value("form/loss_limit").toString());
    target_volume_input->setText(memory.value("form/target_volume").toString());
}

}  // namespace zemrak::gui
