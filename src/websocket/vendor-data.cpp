// SPDX-License-Identifier: GPL-2.0-or-later
#include "websocket/vendor-data.hpp"

#include <obs.hpp>

#include <QJsonArray>

namespace qel {

// Copies values between obs_data and the plain structs and JSON objects the vendor code works
// with. States and plans are written field by field, and request fields are read into a flat map
// that keeps their types. Nested payloads go through two recursive pairs, writeObject with
// writeValue and readJson with readValue, which call each other once per level. The caller keeps
// its reference to the obs_data passed in; objects created or fetched here are released when their
// wrapper leaves scope.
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
	// Writes the clock's fields beside the others in the same object, not into a nested one.
	writeClock(data, state.clock);
	obs_data_set_string(data, "liveTitle", state.liveTitle.c_str());
	obs_data_set_string(data, "nextTitle", state.nextTitle.c_str());
	obs_data_set_string(data, "overUnder", state.overUnder.c_str());
	OBSDataArrayAutoRelease messages = obs_data_array_create();
	for (const Message &message : state.messages) {
		// The list takes its own reference when the item is pushed, so releasing this one at the
		// end of each pass does not destroy the item.
		OBSDataAutoRelease item = obs_data_create();
		obs_data_set_string(item, "id", message.id.c_str());
		obs_data_set_string(item, "text", message.text.c_str());
		obs_data_array_push_back(messages, item);
	}
	obs_data_set_array(data, "messages", messages);
	obs_data_set_string(data, "host", state.host.c_str());
	obs_data_set_int(data, "port", state.port);
}

// error and count are written just when they exist, so a client can tell "no count" from a count
// of 0. The commands and hides of the plan are not reported.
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
	// obs_data_item_next releases the current item as it moves on. Leaving the loop early would
	// keep a reference that nobody releases.
	for (obs_data_item_t *item = obs_data_first(data); item; obs_data_item_next(&item)) {
		RequestField field;
		switch (obs_data_item_gettype(item)) {
		case OBS_DATA_STRING:
			field.type = RequestField::Type::Text;
			field.text = obs_data_item_get_string(item);
			break;
		case OBS_DATA_NUMBER:
			// The kind of number is kept because planAdjust treats the two differently: an integer
			// is used directly, a real has to prove that it is whole.
			if (obs_data_item_numtype(item) == OBS_DATA_NUM_INT) {
				field.type = RequestField::Type::Integer;
				field.integer = obs_data_item_get_int(item);
			} else {
				field.type = RequestField::Type::Real;
				field.real = obs_data_item_get_double(item);
			}
			break;
		// For booleans, objects and lists the type alone is recorded. That is enough to answer
		// "must be a string" instead of "is missing".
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
			// Goes on with the loop, past the emplace below, so the field counts as not given.
			continue;
		}
		fields.emplace(obs_data_item_get_name(item), std::move(field));
	}
	return fields;
}

namespace {

// Declared ahead because writeObject and writeValue call each other.
void writeValue(obs_data_t *data, const char *name, const QJsonValue &value);

// Member by member, without a detour through JSON text: 1,000 automation
// rules would otherwise be printed, parsed and copied once more.
void writeObject(obs_data_t *data, const QJsonObject &object)
{
	for (auto member = object.begin(); member != object.end(); ++member) {
		// The UTF-8 key is a temporary that lives until the call returns; obs_data copies the
		// name.
		writeValue(data, member.key().toUtf8().constData(), member.value());
	}
}

void writeValue(obs_data_t *data, const char *name, const QJsonValue &value)
{
	switch (value.type()) {
	case QJsonValue::Bool:
		obs_data_set_bool(data, name, value.toBool());
		break;
	case QJsonValue::Double:
		// Whole numbers stay whole, as they would in JSON text.
		if (const double number = value.toDouble(); number == double(value.toInteger())) {
			// toInteger gives 0 for a number that is no exact integer, so 2.5 compares unequal and
			// is stored as a double, while 60000.0 is stored as the integer 60000.
			obs_data_set_int(data, name, value.toInteger());
		} else {
			obs_data_set_double(data, name, number);
		}
		break;
	case QJsonValue::String:
		obs_data_set_string(data, name, value.toString().toUtf8().constData());
		break;
	case QJsonValue::Object: {
		OBSDataAutoRelease child = obs_data_create();
		writeObject(child, value.toObject());
		obs_data_set_obj(data, name, child);
		break;
	}
	case QJsonValue::Array: {
		// obs_data lists hold objects only.
		OBSDataArrayAutoRelease list = obs_data_array_create();
		for (const QJsonValue &entry : value.toArray()) {
			// Other entries are dropped without leaving a gap: [1, {"a": 2}] becomes a list of one
			// object.
			if (entry.isObject()) {
				OBSDataAutoRelease child = obs_data_create();
				writeObject(child, entry.toObject());
				obs_data_array_push_back(list, child);
			}
		}
		obs_data_set_array(data, name, list);
		break;
	}
	case QJsonValue::Null:
	case QJsonValue::Undefined:
		break;
	}
}

QJsonValue readValue(obs_data_item_t *item)
{
	switch (obs_data_item_gettype(item)) {
	case OBS_DATA_STRING:
		return QString::fromUtf8(obs_data_item_get_string(item));
	case OBS_DATA_NUMBER:
		if (obs_data_item_numtype(item) == OBS_DATA_NUM_INT) {
			return qint64(obs_data_item_get_int(item));
		}
		return obs_data_item_get_double(item);
	case OBS_DATA_BOOLEAN:
		return obs_data_item_get_bool(item);
	case OBS_DATA_OBJECT: {
		// obs-websocket hands a JSON null over as an object without data.
		OBSDataAutoRelease child = obs_data_item_get_obj(item);
		// readJson turns a null pointer into {}, so the field still counts as given.
		// planAutomation then refuses it for its type rather than leaving that part unchanged.
		return readJson(child);
	}
	case OBS_DATA_ARRAY: {
		QJsonArray list;
		OBSDataArrayAutoRelease array = obs_data_item_get_array(item);
		const size_t count = obs_data_array_count(array);
		for (size_t i = 0; i < count; ++i) {
			OBSDataAutoRelease child = obs_data_array_item(array, i);
			list.append(readJson(child));
		}
		return list;
	}
	case OBS_DATA_NULL:
		break;
	}
	// Undefined, unlike a JSON null, tells readJson to leave the member out.
	return QJsonValue(QJsonValue::Undefined);
}

} // namespace

void writeJson(obs_data_t *data, const QJsonObject &object)
{
	writeObject(data, object);
}

QJsonObject readJson(obs_data_t *data)
{
	QJsonObject object;
	if (!data) {
		return object;
	}
	for (obs_data_item_t *item = obs_data_first(data); item; obs_data_item_next(&item)) {
		if (const QJsonValue value = readValue(item); !value.isUndefined()) {
			object.insert(QString::fromUtf8(obs_data_item_get_name(item)), value);
		}
	}
	return object;
}

} // namespace qel
