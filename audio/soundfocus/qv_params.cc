// Typed parameter values and parameter sets of the audio-zoom filters.
#include "audio/soundfocus/qv_params.h"

#include "audio/soundfocus/qv_sample.h"

namespace qvutil {

QvParams::QvParams() : type(kInt), int_value(0), float_value(0.0f) {}

// The float copy is exact only up to 2^24 in magnitude: 16777217 is kept as 16777216.0, while the
// int stays exact.
QvParams::QvParams(int a) : type(kInt), int_value(a), float_value(static_cast<float>(a)) {}

QvParams::QvParams(float x) : type(kFloat), int_value(truncToInt(x)), float_value(x) {}

QvParams::QvParams(const std::string &s)
    : type(kString), int_value(0), float_value(0.0f), string_value(s) {}

// Leaves the type alone, so each setter assigns its own.
void QvParams::Clear() {
    int_value = 0;
    float_value = 0.0f;
    string_value.clear();
}

void QvParams::Set(int a) {
    Clear();
    int_value = a;
    float_value = static_cast<float>(a);
    type = kInt;
}

void QvParams::Set(float x) {
    Clear();
    float_value = x;
    int_value = truncToInt(x);
    type = kFloat;
}

void QvParams::Set(const std::string &s) {
    Clear();
    type = kString;
    string_value = s;
}

// Only fills the rows. Get finds nothing until a set_params call copies them into the values.
AudioEffectParam::AudioEffectParam(const AEParams *table) { put_params(table); }

// The table must end with a kEndId row, as nothing else stops the loop. Repeated calls append, so
// several tables can be chained into one set.
void AudioEffectParam::put_params(const AEParams *table) {
    if (table == nullptr) return;
    for (const AEParams *row = table; row->id != kEndId; ++row) rows.push_back(*row);
}

void AudioEffectParam::print() const {
    for (const AEParams &row : rows) print_param(row);
}

// The row supplies the label and the type, but the number comes from this set's values. Two rows
// sharing an id therefore both print the value in force, and an id not yet filled prints 0 or an
// empty string.
void AudioEffectParam::print_param(const AEParams &row) const {
    switch (row.value.Type()) {
        case QvParams::kInt: {
            int v = 0;
            Get(row.id, v);
            QV_LOGV("%s : %s = %d", row.section.c_str(), row.name.c_str(), v);
            break;
        }
        case QvParams::kFloat: {
            float v = 0.0f;
            Get(row.id, v);
            QV_LOGV("%s : %s = %.3f", row.section.c_str(), row.name.c_str(), v);
            break;
        }
        default: {
            std::string v;
            Get(row.id, v);
            QV_LOGV("%s : %s = %s", row.section.c_str(), row.name.c_str(), v.c_str());
            break;
        }
    }
}

void AudioEffectParam::print_params(const AEParams *table) const {
    QV_LOGV(" ");
    for (const AEParams *row = table; row != nullptr && row->id != kEndId; ++row) print_param(*row);
    QV_LOGV(" ");
}

void DefaultParam::set_param(const AEParams &row) {
    if (row.id == kEndId) return;
    switch (row.value.Type()) {
        case QvParams::kString:
            values[row.id] = QvParams(row.value.Str());
            break;
        case QvParams::kFloat:
            values[row.id] = QvParams(row.value.Float());
            break;
        default:
            values[row.id] = QvParams(row.value.Int());
            break;
    }
}

// Does not clear the values first, so an id without a row keeps what it had.
void DefaultParam::set_params(const std::string & /*path: never opened*/) {
    for (const AEParams &row : rows) set_param(row);
}

// Writes values without adding rows, so print() does not list ids found only in this table.
void DefaultParam::set_params(const AEParams *table) {
    for (const AEParams *row = table; row != nullptr && row->id != kEndId; ++row) set_param(*row);
}

}  // namespace qvutil
