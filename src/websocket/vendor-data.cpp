// SPDX-License-Identifier: GPL-2.0-or-later
#include "websocket/vendor-data.hpp"

#include <obs.hpp>

#include <QJsonDocument>

namespace qel {

void writeClock(obs_data_t *data, const VendorClock &clock)
{
	obs_data_set_string(data, "clock", clock.clock.c_str());
	obs_data_set_int(data, "remainingMs", clock.remainingMs);
	obs_data_set_string(data, "phase", phaseName(clock.phase));
	obs_data_set_string(data, "colour", clock.colour.c_str());
}

void writeState(obs_data_t *data, const VendorState &state)
{
	obs_data_set_bool(data, "connected", state.connected);
	obs_data_set_string(data, "error", state.error.c_str());
	obs_data_set_string(data, "status", state.status.c_str());
	writeClock(data, state.clock);
	obs_data_set_string(data, "liveTitle", state.liveTitle.c_str());
	obs_data_set_string(data, "nextTitle", state.nextTitle.c_str());
	obs_data_set_string(data, "overUnder", state.overUnder.c_str());
	OBSDataArrayAutoRelease messages = obs_data_array_create();
	for (const Message &message : state.messages) {
		OBSDataAutoRelease item = obs_data_create();
		obs_data_set_string(item, "id", message.id.c_str());
		obs_data_set_string(item, "text", message.text.c_str());
		obs_data_array_push_back(messages, item);
	}
	obs_data_set_array(data, "messages", messages);
	obs_data_set_string(data, "host", state.host.c_str());
	obs_data_set_int(data, "port", state.port);
}

void writePlan(obs_data_t *data, const CommandPlan &plan)
{
	obs_data_set_bool(data, "queued", plan.queued);
	if (!plan.error.empty()) {
		obs_data_set_string(data, "error", plan.error.c_str());
	}
	if (plan.count) {
		obs_data_set_int(data, "count", *plan.count);
	}
}

RequestData readRequestData(obs_data_t *data)
{
	RequestData fields;
	if (!data) {
		return fields;
	}
	for (obs_data_item_t *item = obs_data_first(data); item; obs_data_item_next(&item)) {
		RequestField field;
		switch (obs_data_item_gettype(item)) {
		case OBS_DATA_STRING:
			field.type = RequestField::Type::Text;
			field.text = obs_data_item_get_string(item);
			break;
		case OBS_DATA_NUMBER:
			if (obs_data_item_numtype(item) == OBS_DATA_NUM_INT) {
				field.type = RequestField::Type::Integer;
				field.integer = obs_data_item_get_int(item);
			} else {
				field.type = RequestField::Type::Real;
				field.real = obs_data_item_get_double(item);
			}
			break;
		case OBS_DATA_BOOLEAN:
			field.type = RequestField::Type::Boolean;
			break;
		case OBS_DATA_OBJECT:
			field.type = RequestField::Type::Object;
			break;
		case OBS_DATA_ARRAY:
			field.type = RequestField::Type::Array;
			break;
		case OBS_DATA_NULL:
			continue;
		}
		fields.emplace(obs_data_item_get_name(item), std::move(field));
	}
	return fields;
}

void writeJson(obs_data_t *data, const QJsonObject &object)
{
	OBSDataAutoRelease converted =
		obs_data_create_from_json(QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
	obs_data_apply(data, converted);
}

QJsonObject readJson(obs_data_t *data)
{
	return data ? QJsonDocument::fromJson(obs_data_get_json(data)).object() : QJsonObject();
}

} // namespace qel
