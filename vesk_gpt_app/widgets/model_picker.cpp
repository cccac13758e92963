/*
 * A text button that shows the current model and pops up a menu of the plan's models with their
 * prices. setModels stores the list and the wire name, and rebuild_ then makes the menu and the
 * caption from them together. Picking an entry only emits chosen; current_ and the caption change
 * when the owner calls setModels again.
 */
#include "vesk_gpt_app/widgets/model_picker.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/style.h"
#include "vesk_app_utils/core/number_text.h"

#include <QActionGroup>
#include <QMenu>

namespace vesk {

QString modelPriceText(const VeskPlanModel &model)
{
    return t(QStringLiteral("modelChoice.withPrices")).arg(model.name, moneyText(model.inPrice), moneyText(model.outPrice));
}

VeskModelPicker::VeskModelPicker(QWidget *parent) : QToolButton(parent), menu_(new QMenu(this))
{
    setObjectName(QStringLiteral("modelPicker"));
    menu_->setObjectName(QStringLiteral("modelMenu"));
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setButtonVariant(this, ButtonVariant::text);
    setToolTip(t(QStringLiteral("modelChoice.pickerHint")));
    // Opened by hand rather than set as the button's menu, which would draw
    // an arrow of its own beside the text.
    connect(this, &QToolButton::clicked, menu_, [this] { menu_->popup(mapToGlobal(QPoint(0, height()))); });
    hide();
}

void VeskModelPicker::setModels(const QList<VeskPlanModel> &models, const QString &current)
{
    // Repeated calls with the same values stop here, so a menu that is open is not emptied under
    // the pointer.
    if (models == models_ && current == current_)
        return;
    models_ = models;
    current_ = current;
    rebuild_();
}

void VeskModelPicker::rebuild_()
{
    menu_->clear();
    if (models_.isEmpty()) {
        hide();
        return;
    }
    auto *group = new QActionGroup(menu_);
    for (const VeskPlanModel &model : models_) {
        QAction *action = menu_->addAction(modelPriceText(model));
        action->setObjectName(model.wireName);
        action->setData(model.wireName);
        action->setCheckable(true);
        action->setChecked(model.wireName == current_);
        group->addAction(action);
        // The lambda keeps its own copy, since the loop's reference points into models_, which the
        // next setModels replaces.
        const QString wire = model.wireName;
        connect(action, &QAction::triggered, this, [this, wire] {
            // Picking the entry that is already checked triggers it too; it is no change, so
            // nothing is emitted.
            if (wire != current_)
                Q_EMIT chosen(wire);
        });
    }
    // When the current wire name matches no model of the plan, no entry is checked and the wire
    // name itself becomes the caption.
    const VeskPlanModel *shown = findPlanModel(models_, current_);
    const QString name = shown ? shown->name : current_;
    // U+25BE: the small triangle that says "a list opens here".
    setText(name + QStringLiteral(" \u25BE"));
    setAccessibleName(t(QStringLiteral("modelChoice.pickerName")).arg(name));
    show();
}

} // namespace vesk
