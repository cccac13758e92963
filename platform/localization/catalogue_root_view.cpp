#include "platform/localization/catalogue_root_view.h"

#include "platform/core/errors.h"
#include "platform/localization/catalogue.h"
#include "platform/widgets/error_view.h"

#include <QLocale>
#include <QStackedLayout>

namespace vesk {

CatalogueRootView::CatalogueRootView(QWidget *parent, const QString &cataloguePath)
    : QWidget(parent), layout_(new QStackedLayout(this))
{
    Catalogue &catalogue = Catalogue::instance();
    // Widgets below format numbers and pick input methods by this locale;
    // dates keep the system's conventions and do not look at it.
    setLocale(QLocale(catalogue.locale()));
    QString error;
    try {
        catalogue.load(cataloguePath);
    } catch (const std::exception &e) {
        error = printedForm(e);
    }
    if (!error.isEmpty()) {
        errorView_ = new ErrorView(error, this);
        layout_->addWidget(errorView_);
    }
}

void CatalogueRootView::setChild(QWidget *child)
{
    if (child == child_)
        return;
    if (errorView_) {
        delete child;
        return;
    }
    delete child_;
    child_ = child;
    if (child_) {
        layout_->addWidget(child_);
        layout_->setCurrentWidget(child_);
    }
}

} // namespace vesk
