#pragma once
// The compact model control of the chat's title bar: shows the model the
// conversation's next request names and opens a menu of the plan's models.
// It only tells which one the person picked; the chat screen decides.

#include "vesk_open_ai/vesk_gpt_api/models.h"

#include <QList>
#include <QToolButton>

class QMenu;

namespace vesk {

class VeskModelPicker : public QToolButton {
    Q_OBJECT
public:
    explicit VeskModelPicker(QWidget *parent = nullptr);

    // The plan's models and the wire name now in use. Without models (the
    // plan not known yet) the control stays hidden.
    void setModels(const QList<VeskPlanModel> &models, const QString &current);
    const QList<VeskPlanModel> &models() const { return models_; }
    const QString &current() const { return current_; }
    QMenu *modelMenu() const { return menu_; }

Q_SIGNALS:
    // The person picked this model (its wire name) from the menu.
    void chosen(const QString &wireName);

private:
    void rebuild_();

    QList<VeskPlanModel> models_;
    QString current_;
    QMenu *menu_;
};

// "GPT-4o · 2,50 ₽ / 10,00 ₽ за 1 000 токенов": a model with its prices.
QString modelPriceText(const VeskPlanModel &model);

} // namespace vesk
