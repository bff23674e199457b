// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/dock-label.hpp"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>

namespace qel {

DockLabel::DockLabel(int maxLines, QWidget *parent) : QLabel(parent), maxLines(std::max(1, maxLines))
{
	// Texts from the service or the settings must never be taken for HTML:
	// a title could otherwise load local files.
	setTextFormat(Qt::PlainText);
}

int DockLabel::heightOfLines(int lines) const
{
	const QFontMetrics metrics = fontMetrics();
	const QMargins margins = contentsMargins();
	return metrics.height() + (lines - 1) * metrics.lineSpacing() + margins.top() + margins.bottom();
}

// The room for every line the label may show, whatever it shows now: the
// dock's layout never moves when a title wraps, and never grows with one.
QSize DockLabel::sizeHint() const
{
	return {0, heightOfLines(maxLines)};
}

QSize DockLabel::minimumSizeHint() const
{
	return sizeHint();
}

bool DockLabel::hasHeightForWidth() const
{
	return false;
}

int DockLabel::heightForWidth(int) const
{
	return sizeHint().height();
}

QStringList DockLabel::fittedLines(int width) const
{
	const QString full = text();
	if (width == fittedWidth && full == fittedText) {
		return fitted;
	}
	const QFontMetrics metrics = fontMetrics();
	QStringList lines;
	if (maxLines == 1) {
		lines.append(metrics.elidedText(full, Qt::ElideRight, width));
	} else {
		QTextLayout layout(full, font());
		QTextOption option;
		option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
		layout.setTextOption(option);
		layout.beginLayout();
		while (lines.size() < maxLines) {
			QTextLine line = layout.createLine();
			if (!line.isValid()) {
				break;
			}
			line.setLineWidth(width);
			const int start = line.textStart();
			if (lines.size() == maxLines - 1 && start + line.textLength() < full.size()) {
				lines.append(metrics.elidedText(full.mid(start), Qt::ElideRight, width));
				break;
			}
			lines.append(full.mid(start, line.textLength()).trimmed());
		}
		layout.endLayout();
	}
	fittedText = full;
	fittedWidth = width;
	fitted = lines;
	return lines;
}

void DockLabel::paintEvent(QPaintEvent *)
{
	const QRect area = contentsRect();
	const QStringList lines = fittedLines(area.width());
	if (lines.isEmpty()) {
		return;
	}
	const QFontMetrics metrics = fontMetrics();
	const int used = metrics.height() + int(lines.size() - 1) * metrics.lineSpacing();
	int top = area.top();
	const Qt::Alignment vertical = alignment() & Qt::AlignVertical_Mask;
	if (vertical & Qt::AlignVCenter) {
		top += (area.height() - used) / 2;
	} else if (vertical & Qt::AlignBottom) {
		top += area.height() - used;
	}
	const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
	QPainter painter(this);
	for (const QString &line : lines) {
		const QRect lineArea(area.left(), top, area.width(), metrics.height());
		style()->drawItemText(&painter, lineArea, int(horizontal | Qt::AlignVCenter), palette(), isEnabled(),
				      line, foregroundRole());
		top += metrics.lineSpacing();
	}
}

void DockLabel::changeEvent(QEvent *event)
{
	if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
		fittedWidth = -1;
	}
	QLabel::changeEvent(event);
}

} // namespace qel
