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

inline QString qtext(const std::string &value)
{
	return QString::fromStdString(value);
}

} // namespace qel
