// The skin chooser (see skin_chooser.h).
#include "app/gui/skin_chooser/skin_chooser.h"

#include "app/core/user_settings.h"
#include "app/gui/skins.h"
#include "ui_skin_chooser.h"

TZorvikSelSkinForm::TZorvikSelSkinForm(QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TZorvikSelSkinForm>())
{
    ui_->setupUi(this);
    // The table ends at the first entry with a null name; each item keeps its table index in
    // UserRole, which the click handler uses to find the entry.
    for (int i = 0; StoredSkinTable[i].name; ++i) {
        auto* item = new QListWidgetItem(QString::fromUtf8(StoredSkinTable[i].name), ui_->SkinListBox);
        item->setData(Qt::UserRole, i);
    }
    // No row is selected at first, so nothing looks chosen until a click.
    ui_->SkinListBox->setCurrentRow(-1);
    connect(ui_->SkinListBox, &QListWidget::itemClicked, this, &TZorvikSelSkinForm::SkinListBoxListBoxClick);
    // Close only accepts, because a skin is already applied by the click itself.
    connect(ui_->CloseButton, &QPushButton::clicked, this, &QDialog::accept);
}

TZorvikSelSkinForm::~TZorvikSelSkinForm() = default;

void TZorvikSelSkinForm::SkinListBoxListBoxClick(QListWidgetItem* item)
{
    if (!item)
        return;
    const int index = item->data(Qt::UserRole).toInt();
    // The name is stored only when ApplySkin succeeds; a skin without a readable style sheet
    // changes neither the look nor the stored name.
    if (ApplySkin(index))
        StoreSkinName(StoredSkinTable[index].name);
}
