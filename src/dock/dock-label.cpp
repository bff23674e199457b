// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/dock-label.hpp"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>

namespace qel {

DockLabel::DockLabel(int maxLines, QWidget *parent, Height height)
	: QLabel(parent),
	  maxLines(std::max(1, maxLines)),
	  height(height)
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
// Sized by its text, the label's hints are one line, whatever it shows, and
// the layout asks heightForWidth for the lines the text takes at the width
// it has: the text gets its room from the space below, never from OBS's
// window.
QSize DockLabel::sizeHint() const
{
	return {0, heightOfLines(height == Height::OfText ? 1 : maxLines)};
}

QSize DockLabel::minimumSizeHint() const
{
	return sizeHint();
}

bool DockLabel::hasHeightForWidth() const
{
	return height == Height::OfText;
}

int DockLabel::heightForWidth(int width) const
{
	if (height == Height::OfMaxLines) {
		return sizeHint().height();
	}
	const QMargins margins = contentsMargins();
	const int inner = width - margins.left() - margins.right();
	const qsizetype lines = inner > 0 ? fittedLines(inner).size() : 1;
	return heightOfLines(int(std::clamp<qsizetype>(lines, 1, maxLines)));
}

QStringList DockLabel::wrap(int width, int limit) const
{
	const QString full = text();
	const QFontMetrics metrics = fontMetrics();
	if (limit == 1) {
		return {metrics.elidedText(QString(full).replace(QLatin1Char('\n'), QLatin1Char(' ')), Qt::ElideRight,
					   width)};
	}
	// A line break in the text starts a line of its own; a text layout
	// would draw it as a space.
	const QStringList paragraphs = full.split(QLatin1Char('\n'));
	QStringList lines;
	for (qsizetype p = 0; p < paragraphs.size() && lines.size() < limit; ++p) {
		const QString &paragraph = paragraphs[p];
		QTextLayout layout(paragraph, font());
		QTextOption option;
		option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
		layout.setTextOption(option);
		layout.beginLayout();
		bool first = true;
		while (lines.size() < limit) {
			QTextLine line = layout.createLine();
			if (!line.isValid()) {
				if (first) {
					lines.append(QString()); // an empty line of the text
				}
				break;
			}
			first = false;
			line.setLineWidth(width);
			const int start = line.textStart();
			const bool more = start + line.textLength() < paragraph.size() || p + 1 < paragraphs.size();
			if (lines.size() == limit - 1 && more) {
				QString rest = paragraph.mid(start);
				for (qsizetype later = p + 1; later < paragraphs.size(); ++later) {
					rest += QLatin1Char(' ') + paragraphs[later];
				}
				lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
				break;
			}
			lines.append(paragraph.mid(start, line.textLength()).trimmed());
		}
		layout.endLayout();
	}
	return lines;
}

QStringList DockLabel::fittedLines(int width) const
{
	const QString full = text();
	if (width == fittedWidth && full == fittedText) {
		return fitted;
	}
	fitted = wrap(width, maxLines);
	fittedText = full;
	fittedWidth = width;
	return fitted;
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
	// Squeezed below its height, the label keeps its first lines, which say
	// the most, and loses the last ones.
	const int spare = std::max(0, area.height() - used);
	if (vertical & Qt::AlignVCenter) {
		top += spare / 2;
	} else if (vertical & Qt::AlignBottom) {
		top += spare;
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
		updateGeometry();
	}
	QLabel::changeEvent(event);
}

} // namespace qel
