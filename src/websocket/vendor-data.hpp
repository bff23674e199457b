// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Conversion between obs-websocket's obs_data and the vendor's plain values;
// nothing else.

#include "websocket/vendor-requests.hpp"
#include "websocket/vendor-state.hpp"

#include <obs-data.h>

#include <QJsonObject>

namespace qel {

void writeClock(obs_data_t *data, const VendorClock &clock);
void writeState(obs_data_t *data, const VendorState &state);
void writePlan(obs_data_t *data, const CommandPlan &plan);
// The top-level fields of a request's data; nothing for no data.
RequestData readRequestData(obs_data_t *data);
// A whole payload each way, for requests with nested data, value by value.
// Lists keep only their objects, as obs_data lists hold nothing else; a
// JSON null is left out; an object item without data reads as {}.
void writeJson(obs_data_t *data, const QJsonObject &object);
QJsonObject readJson(obs_data_t *data);

} // namespace qel
