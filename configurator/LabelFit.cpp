#include "LabelFit.h"

#include "MenuCatalogue.h"

#include <QFontMetricsF>
#include <QLabel>

namespace {

constexpr const char* kFullText = "fullText";
constexpr const char* kPointSize = "fitPointSize";
constexpr const char* kBackground = "fitBackground";

// The field's own sheet: what the fit and the menus chose for it, over the window's.
void applySheet(QLabel* field)
{
    QString sheet;
    if (const QVariant size = field->property(kPointSize); size.isValid()) {
        sheet += QStringLiteral("font-size: %1pt;").arg(size.toDouble());
    }
    if (const QVariant colour = field->property(kBackground); colour.isValid()) {
        sheet += QStringLiteral("background-color: %1;").arg(colour.value<QColor>().name());
    }
    field->setStyleSheet(sheet);
}

bool fits(const QLabel* field, const QString& text, double pointSize, qreal room)
{
    QFont font = field->font();
    font.setPointSizeF(pointSize);
    return QFontMetricsF(font).horizontalAdvance(text) <= room;
}

} // namespace

namespace LabelFit {

void setText(QLabel* field, const QString& text)
{
    field->setProperty(kFullText, text);
    // The font, padding and frame the window's style sheet gives the field.
    field->ensurePolished();
    const qreal room = field->contentsRect().width() - 2.0 * std::max(field->indent(), 0) - 2.0;
    const QString shortName = MenuCatalogue::shortName(text);
    QString shown;
    double size = kPointSizes[std::size(kPointSizes) - 1];
    for (const QString& candidate : {text, shortName}) {
        if (candidate.isEmpty() || !shown.isNull()) continue;
        for (const double pointSize : kPointSizes) {
            if (!fits(field, candidate, pointSize, room)) continue;
            shown = candidate;
            size = pointSize;
            break;
        }
    }
    if (shown.isNull()) {
        QFont font = field->font();
        font.setPointSizeF(size);
        shown = QFontMetricsF(font).elidedText(shortName.isEmpty() ? text : shortName, Qt::ElideRight, room);
    }
    // The window's size when it fits as it is; the field keeps no size of its own then.
    field->setProperty(kPointSize, size == kPointSizes[0] ? QVariant() : QVariant(size));
    applySheet(field);
    field->setText(shown);
    field->setToolTip(shown == text ? QString() : text);
}

QString fullText(const QLabel* field)
{
    const QVariant full = field->property(kFullText);
    return full.isValid() ? full.toString() : field->text();
}

void setBackground(QLabel* field, const QColor& colour)
{
    field->setProperty(kBackground, colour);
    applySheet(field);
}

} // namespace LabelFit
