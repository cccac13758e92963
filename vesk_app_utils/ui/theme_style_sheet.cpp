// The application stylesheet. It is written against role names and filled in
// from the scheme, so a new seed re-colours every control without a string
// change. Tokens:
//   {role}           the role's colour
//   {role/NN}        the role at NN % opacity
//   {role+over/NN}   `over` laid on `role` at NN %: a state layer (hover 8 %,
//                    pressed 12 %) flattened into one opaque colour
//   {metric}         a step of metrics.h, as a number (see metric() below)
// The properties it reacts to are set by the typed setters of style.h; the
// rules for text styles and text colours are generated from their lists.

#include "vesk_app_utils/ui/theme.h"

#include "platform/core/log.h"

#include <QRegularExpression>

namespace vesk {
namespace {

constexpr auto kTemplate = R"QSS(
QDialog { background-color: {surfaceContainerHigh}; }

/* ---- Buttons ---- */
QPushButton {
  background-color: {primary}; color: {onPrimary};
  border: none; border-radius: {buttonRadius}px;
  min-height: {buttonHeight}px; padding: 0 24px;
  font-weight: 500;
}
QPushButton:hover { background-color: {primary+onPrimary/8}; }
QPushButton:pressed { background-color: {primary+onPrimary/12}; }
QPushButton:disabled { background-color: {onSurface/12}; color: {onSurface/38}; }

QPushButton[variant="elevated"] { background-color: {surfaceContainerLow}; color: {primary}; }
QPushButton[variant="elevated"]:hover { background-color: {surfaceContainerLow+primary/8}; }
QPushButton[variant="elevated"]:pressed { background-color: {surfaceContainerLow+primary/12}; }

QPushButton[variant="tonal"] { background-color: {secondaryContainer}; color: {onSecondaryContainer}; }
QPushButton[variant="tonal"]:hover { background-color: {secondaryContainer+onSecondaryContainer/8}; }
QPushButton[variant="tonal"]:pressed { background-color: {secondaryContainer+onSecondaryContainer/12}; }

QPushButton[variant="outlined"] {
  background-color: transparent; color: {primary}; border: 1px solid {outline};
}
QPushButton[variant="outlined"]:hover { background-color: {primary/8}; }
QPushButton[variant="outlined"]:pressed { background-color: {primary/12}; }

QPushButton[variant="text"] { background-color: transparent; color: {primary}; padding: 0 12px; }
QPushButton[variant="text"]:hover { background-color: {primary/8}; }
QPushButton[variant="text"]:pressed { background-color: {primary/12}; }

QPushButton[variant="outlined"]:disabled, QPushButton[variant="text"]:disabled {
  background-color: transparent; color: {onSurface/38};
}
QPushButton[variant="outlined"]:disabled { border-color: {onSurface/12}; }

QPushButton[variant="link"] {
  background-color: transparent; color: {primary};
  border: none; border-radius: 0; min-height: 0; padding: 0;
  font-weight: 400; text-align: left;
}
QPushButton[variant="link"]:hover { text-decoration: underline; background-color: transparent; }
QPushButton[variant="link"]:pressed { color: {primary+onPrimary/12}; background-color: transparent; }
QPushButton[variant="link"]:disabled { color: {onSurface/38}; background-color: transparent; }

QPushButton[variant="nav"] {
  background-color: transparent; color: {onSurfaceVariant};
  border-radius: {navRadius}px; min-height: {navItemHeight}px; padding: 0 16px; text-align: left;
}
QPushButton[variant="nav"]:hover { background-color: {onSurface/8}; }
QPushButton[variant="nav"]:checked { background-color: {secondaryContainer}; color: {onSecondaryContainer}; }
QPushButton[variant="nav"]:checked:hover { background-color: {secondaryContainer+onSecondaryContainer/8}; }

QPushButton[danger="true"] { background-color: {error}; color: {onError}; }
QPushButton[danger="true"]:hover { background-color: {error+onError/8}; }
QPushButton[danger="true"]:pressed { background-color: {error+onError/12}; }
QPushButton[variant="outlined"][danger="true"] { background-color: transparent; color: {error}; border-color: {error}; }
QPushButton[variant="text"][danger="true"] { background-color: transparent; color: {error}; }
QPushButton[variant="outlined"][danger="true"]:hover, QPushButton[variant="text"][danger="true"]:hover {
  background-color: {error/8};
}

QToolButton, QPushButton[variant="icon"] {
  background-color: transparent; color: {onSurfaceVariant};
  border: none; border-radius: {buttonRadius}px; min-width: {buttonHeight}px; min-height: {buttonHeight}px; padding: 0;
}
QToolButton:hover, QPushButton[variant="icon"]:hover { background-color: {onSurfaceVariant/8}; }
QToolButton:pressed, QPushButton[variant="icon"]:pressed { background-color: {onSurfaceVariant/12}; }
QToolButton:checked { color: {primary}; }
QToolButton:disabled, QPushButton[variant="icon"]:disabled { color: {onSurface/38}; background-color: transparent; }

/* Dialog actions are text buttons unless a variant says otherwise. */
QDialogButtonBox QPushButton { background-color: transparent; color: {primary}; padding: 0 12px; }
QDialogButtonBox QPushButton:hover { background-color: {primary/8}; }
QDialogButtonBox QPushButton:pressed { background-color: {primary/12}; }
QDialogButtonBox QPushButton:disabled { background-color: transparent; color: {onSurface/38}; }

/* ---- Text fields ---- */
QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox, QDoubleSpinBox {
  background-color: transparent; color: {onSurface};
  border: 1px solid {outline}; border-radius: {radiusXs}px;
  selection-background-color: {primary}; selection-color: {onPrimary};
}
QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox { min-height: 24px; padding: 11px 15px; }
QTextEdit, QPlainTextEdit { padding: 7px 11px; }
QLineEdit:hover, QTextEdit:hover, QPlainTextEdit:hover, QComboBox:hover, QSpinBox:hover, QDoubleSpinBox:hover {
  border-color: {onSurface};
}
QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus {
  border: 2px solid {primary}; padding: 10px 14px;
}
QTextEdit:focus, QPlainTextEdit:focus { border: 2px solid {primary}; padding: 6px 10px; }
QLineEdit[error="true"], QTextEdit[error="true"], QPlainTextEdit[error="true"], QComboBox[error="true"] {
  border-color: {error};
}
QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled, QSpinBox:disabled,
QDoubleSpinBox:disabled {
  border-color: {onSurface/12}; color: {onSurface/38};
}
QLineEdit[variant="plain"], QTextEdit[variant="plain"], QPlainTextEdit[variant="plain"] {
  border: none; padding: 0; background-color: transparent;
}
QComboBox QAbstractItemView {
  background-color: {surfaceContainer}; color: {onSurface}; border: none; outline: none;
  selection-background-color: {secondaryContainer}; selection-color: {onSecondaryContainer};
}

/* ---- Containers and cards ---- */
*[surface="lowest"] { background-color: {surfaceContainerLowest}; }
*[surface="low"] { background-color: {surfaceContainerLow}; }
*[surface="container"] { background-color: {surfaceContainer}; }
*[surface="high"] { background-color: {surfaceContainerHigh}; }
*[surface="highest"] { background-color: {surfaceContainerHighest}; }
*[surface="inverse"] { background-color: {inverseSurface}; }
*[surface="inverse"] QLabel { color: {inverseOnSurface}; }
*[surface="inverse"] QPushButton[variant="text"] { color: {inversePrimary}; }
*[surface="primaryContainer"] { background-color: {primaryContainer}; }
*[surface="primaryContainer"] QLabel { color: {onPrimaryContainer}; }
*[surface="secondaryContainer"] { background-color: {secondaryContainer}; }
*[surface="secondaryContainer"] QLabel { color: {onSecondaryContainer}; }
*[surface="tertiaryContainer"] { background-color: {tertiaryContainer}; }
*[surface="tertiaryContainer"] QLabel { color: {onTertiaryContainer}; }
*[surface="errorContainer"] { background-color: {errorContainer}; }
*[surface="errorContainer"] QLabel { color: {onErrorContainer}; }

QFrame[card="elevated"] {
  background-color: {surfaceContainerLow}; border: none; border-radius: {radiusM}px;
}
QFrame[card="filled"] {
  background-color: {surfaceContainerHighest}; border: none; border-radius: {radiusM}px;
}
QFrame[card="outlined"] {
  background-color: {surface}; border: 1px solid {outlineVariant}; border-radius: {radiusM}px;
}

/* ---- Tabs ---- */
QTabWidget::pane { border: none; border-top: 1px solid {surfaceVariant}; }
QTabBar { qproperty-drawBase: 0; }
QTabBar::tab {
  background-color: transparent; color: {onSurfaceVariant};
  border: none; border-bottom: 3px solid transparent;
  min-width: 90px; padding: 12px 16px 9px 16px;
  font-weight: 500;
}
QTabBar::tab:hover { background-color: {onSurface/8}; }
QTabBar::tab:selected { color: {primary}; border-bottom-color: {primary}; }
QTabBar::tab:disabled { color: {onSurface/38}; }
QTabBar QToolButton { background-color: {surface}; border-radius: 0; min-width: 0; min-height: 0; }

/* ---- Scroll bars ---- */
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }
QScrollBar::handle:vertical { background: {outlineVariant}; border-radius: 3px; min-height: 32px; margin: 2px; }
QScrollBar::handle:horizontal { background: {outlineVariant}; border-radius: 3px; min-width: 32px; margin: 2px; }
QScrollBar::handle:hover { background: {outline}; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QAbstractScrollArea::corner { background: transparent; }

/* ---- Tool tips and menus ---- */
QToolTip {
  background-color: {inverseSurface}; color: {inverseOnSurface};
  border: none; padding: 4px 8px;
}
QMenu { background-color: {surfaceContainer}; color: {onSurface}; border: none; padding: 8px 0; }
QMenu::item { padding: 8px 24px 8px 12px; background-color: transparent; }
QMenu::item:selected { background-color: {surfaceContainer+onSurface/8}; }
QMenu::item:disabled { color: {onSurface/38}; }
QMenu::separator { height: 1px; background: {outlineVariant}; margin: 8px 0; }

/* ---- Progress and sliders ---- */
QProgressBar {
  background-color: {surfaceContainerHighest}; border: none; border-radius: 2px;
  max-height: 4px; min-height: 4px; color: transparent;
}
QProgressBar::chunk { background-color: {primary}; border-radius: 2px; }
QSlider::groove:horizontal { height: 4px; background: {secondaryContainer}; border-radius: 2px; }
QSlider::sub-page:horizontal { background: {primary}; border-radius: 2px; }
QSlider::handle:horizontal { background: {primary}; width: 20px; height: 20px; margin: -8px 0; border-radius: 10px; }
QSlider::handle:horizontal:disabled { background: {onSurface/38}; }
)QSS";

constexpr TextStyle kTextStyles[] = {
    TextStyle::displaySmall, TextStyle::headlineSmall, TextStyle::titleLarge,
    TextStyle::titleMedium,  TextStyle::titleSmall,    TextStyle::bodyLarge,
    TextStyle::bodyMedium,   TextStyle::bodySmall,     TextStyle::labelLarge,
    TextStyle::labelMedium,
};

QColor overlay(const QColor &base, const QColor &layer, double opacity)
{
    const auto mix = [opacity](int b, int l) { return qRound(b * (1.0 - opacity) + l * opacity); };
    return QColor(mix(base.red(), layer.red()), mix(base.green(), layer.green()), mix(base.blue(), layer.blue()));
}

QString rgba(const QColor &color, double opacity)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(qRound(opacity * 255.0));
}

QString metric(const QString &name)
{
    struct Named {
        const char *name;
        int value;
    };
    static constexpr Named kMetrics[] = {
        {"buttonHeight", metrics::buttonHeight},
        {"buttonRadius", metrics::buttonHeight / 2},
        {"navItemHeight", metrics::navItemHeight},
        {"navRadius", metrics::navItemHeight / 2},
        {"radiusXs", metrics::radiusXs},
        {"radiusM", metrics::radiusM},
        {"cornerRadius", metrics::radiusM},
    };
    for (const Named &named : kMetrics) {
        if (name == QLatin1String(named.name))
            return QString::number(named.value);
    }
    return {};
}

// Replaces every token; an unknown name is left as written (and logged) so the
// mistake shows in the stylesheet instead of turning into black.
QString resolve(const QString &text, const ColorScheme &colors)
{
    static const QRegularExpression token(QStringLiteral(R"(\{(\w+)(?:\+(\w+))?(?:/(\d+))?\})"));
    QString out;
    out.reserve(text.size() + text.size() / 4);
    qsizetype last = 0;
    for (auto it = token.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(last, match.capturedStart() - last);
        last = match.capturedEnd();

        const QString name = match.captured(1);
        const QColor base = colors.role(name);
        const QColor over = match.hasCaptured(2) ? colors.role(match.captured(2)) : QColor();
        const double opacity = match.hasCaptured(3) ? match.captured(3).toInt() / 100.0 : 1.0;
        QString value;
        if (!base.isValid())
            value = match.hasCaptured(2) || match.hasCaptured(3) ? QString() : metric(name);
        else if (match.hasCaptured(2))
            value = over.isValid() ? overlay(base, over, opacity).name() : QString();
        else if (match.hasCaptured(3))
            value = rgba(base, opacity);
        else
            value = base.name();

        if (value.isEmpty()) {
            qCWarning(log::ui) << "VeskTheme: unknown stylesheet token" << match.captured(0);
            value = match.captured(0);
        }
        out += value;
    }
    out += QStringView(text).mid(last);
    return out;
}

} // namespace

QString VeskTheme::styleSheet() const
{
    QString text = QString::fromUtf8(kTemplate);
    // Label sizes come from the same type scale as font(), so the two never disagree.
    for (const TextStyle textStyle : kTextStyles) {
        const QFont f = font(textStyle);
        text += QStringLiteral("QLabel[%1=\"%2\"] { font-size: %3px; font-weight: %4; }\n")
                    .arg(QLatin1String(style::kTextStyle), style::name(textStyle))
                    .arg(f.pixelSize())
                    .arg(int(f.weight()));
    }
    // Text colours come last: an explicit colour wins over the one a container
    // gives the labels inside it. "muted" is the older name of onSurfaceVariant.
    const auto textColor = [&text](QLatin1StringView value, ColorRole role) {
        text += QStringLiteral("QLabel[%1=\"%2\"] { color: {%3}; }\n")
                    .arg(QLatin1String(style::kTextColor), value, colorRoleName(role));
    };
    for (const ColorRole role : kColorRoles)
        textColor(colorRoleName(role), role);
    textColor(QLatin1StringView("muted"), ColorRole::onSurfaceVariant);
    return resolve(text, colors_);
}

} // namespace vesk
