// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Texts at the Qt calls: inside the module texts are UTF-8 byte strings.

#include "common/module-text.hpp"

#include <QString>

#include <string>

namespace qel {

// The locale text for key, for a widget.
inline QString text(const char *key)
{
	return QString::fromUtf8(moduleText(key));
}

// The locale text for key with value in its place "%1"; a text without the
// place (a locale that lacks the key shows the key) gets value after a blank,
// so the value is never lost.
inline QString text(const char *key, const QString &value)
{
	const QString pattern = text(key);
	return pattern.contains(QLatin1String("%1")) ? pattern.arg(value) : pattern + QLatin1Char(' ') + value;
}

inline QString qtext(const std::string &value)
{
	return QString::fromStdString(value);
}

} // namespace qel
