#pragma once

#include <QColor>
#include <QString>

class QLabel;

// Shows a text in a label field of fixed size without losing characters silently: at the field's
// own size, else at a smaller one the look allows, else under the text's short name from the
// strings table, and only as a last resort cut with "…", the whole text then in the tooltip.
// The field's text() is what it shows; the whole text stays with the field (fullText).
namespace LabelFit {

// The sizes tried, largest first: the fields' own and the smallest the window uses for text.
inline constexpr double kPointSizes[] = {8.0, 7.5, 7.0};

void setText(QLabel* field, const QString& text);
// The text last given to setText, or the field's text when it was never fitted.
QString fullText(const QLabel* field);
// The field's own background colour (its style sheet keeps the fitted size with it).
void setBackground(QLabel* field, const QColor& colour);

} // namespace LabelFit
