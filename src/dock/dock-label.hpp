// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QLabel>
#include <QStringList>

namespace qel {

// A plain-text label that fits its text into the width the dock gives it:
// each line of the text wrapped (anywhere, if a word is longer than the line)
// onto at most maxLines lines in all, the last one elided where text remains.
// Its size hints do not depend on its text, so no text can widen or lengthen
// the dock, or the window that holds it. Its height is the room for maxLines
// lines; with Height::OfText the dock's layout gives it, through
// heightForWidth, the lines its text takes at the width it gets (at least
// one, at most maxLines), so a short text leaves the room to what follows.
// text() stays the whole text.
class DockLabel : public QLabel {
	Q_OBJECT

public:
	enum class Height { OfMaxLines, OfText };

	explicit DockLabel(int maxLines, QWidget *parent = nullptr, Height height = Height::OfMaxLines);

	QSize sizeHint() const override;
	QSize minimumSizeHint() const override;
	bool hasHeightForWidth() const override;
	int heightForWidth(int width) const override;

	// The lines as drawn at width.
	QStringList fittedLines(int width) const;

protected:
	void paintEvent(QPaintEvent *event) override;
	void changeEvent(QEvent *event) override;

private:
	int heightOfLines(int lines) const;
	// The lines the text takes at width, up to limit.
	QStringList wrap(int width, int limit) const;

	int maxLines;
	Height height;
	// The last fit, reused while text, width and font stay the same.
	mutable QString fittedText;
	mutable int fittedWidth = -1;
	mutable QStringList fitted;
};

} // namespace qel
