// Parameters of the audio-zoom filters: the typed value QvParams, the table row AEParams, the
// parameter sets AudioEffectParam / DefaultParam that the filters read by id, and the built-in
// default tables from which every set is made. There is no configuration file: a path is carried
// through set_params() but never opened, so the tables below are the only source of values.
#pragma once

#include <list>
#include <map>
#include <string>

#include "audio/soundfocus/qv_log.h"

namespace qvutil {

// A value of one of three types. Both numeric fields are always kept, so an int parameter can be
// read as a float and the other way round.
class QvParams {
  public:
    enum { kInt = 0, kFloat = 1, kString = 2 };

    QvParams();
    explicit QvParams(int a);
    explicit QvParams(float x);
    explicit QvParams(const std::string &s);
    explicit QvParams(const char *s) : QvParams(std::string(s)) {}
    QvParams(const QvParams &other) = default;
    QvParams &operator=(const QvParams &other) = default;
    virtual ~QvParams() = default;

    int Type() const { return type; }
    int Int() const { return int_value; }
    float Float() const { return float_value; }
    std::string Str() const { return string_value; }

    void Get(int &out) const { out = int_value; }
    void Get(float &out) const { out = float_value; }
    void Get(std::string &out) const { out = string_value; }
    void Get(QvParams &out) const { out = *this; }

    void Set(int a);
    void Set(float x);
    void Set(const std::string &s);
    void Set(const QvParams &v) { *this = v; }
    void Clear();

  private:
    int type;
    int int_value;
    float float_value;
    std::string string_value;
};

// A set of parameter values by id, together with the table rows it was made from (kept for
// logging, and as the source of set_params()).
class AudioEffectParam {
  public:
    struct AEParams {
        std::string section;
        std::string name;
        int id;
        QvParams value;
    };
    static constexpr int kEndId = 1000;  // id of the row that ends every table

    AudioEffectParam() = default;
    explicit AudioEffectParam(const AEParams *table);
    virtual ~AudioEffectParam() = default;

    // Fills `values` from the rows; the path names a configuration that is never read.
    virtual void set_params(const std::string &path) = 0;

    // Appends the rows of a table, up to its end row, without touching `values`.
    void put_params(const AEParams *table);

    // Copies out the value of id when the set holds it; leaves `out` untouched otherwise, so
    // callers set it to 0 first and a missing id reads as 0.
    template <class T>
    void Get(int id, T &out) const {
        auto it = values.find(id);
        if (it != values.end()) it->second.Get(out);
    }

    void print() const;
    void print_param(const AEParams &row) const;
    void print_params(const AEParams *table) const;

    std::map<int, QvParams> values;
    std::list<AEParams> rows;
};

class DefaultParam : public AudioEffectParam {
  public:
    DefaultParam() = default;
    explicit DefaultParam(const AEParams *table) : AudioEffectParam(table) {}

    void set_param(const AEParams &row);
    void set_params(const std::string &path) override;
    void set_params(const AEParams *table);
};

using AEParams = AudioEffectParam::AEParams;

}  // namespace qvutil

// The built-in tables, exported under their plain names. They are filled when the library is
// loaded and may be read (and, for tuning experiments, edited) before the first build.
extern "C" {
QV_EXPORT extern qvutil::AEParams common_params1[];
QV_EXPORT extern qvutil::AEParams gun_params1[];
QV_EXPORT extern qvutil::AEParams zoom_params1[];
QV_EXPORT extern qvutil::AEParams peq_param[];
QV_EXPORT extern qvutil::AEParams left_steer_params1[];
QV_EXPORT extern qvutil::AEParams center_steer_params1[];
QV_EXPORT extern qvutil::AEParams right_steer_params1[];
QV_EXPORT extern qvutil::AEParams stereo_params1[];
QV_EXPORT extern qvutil::AEParams reverse_mode[];
QV_EXPORT extern qvutil::AEParams lowpass_params[];
QV_EXPORT extern qvutil::AEParams highpass_params[];
QV_EXPORT extern qvutil::AEParams alc_param[];
// Reference data kept with the tables; no filter reads them.
QV_EXPORT extern float phase1[512];
QV_EXPORT extern float phase2[512];
QV_EXPORT extern float coeff_l1[512];
QV_EXPORT extern float coeff_r1[512];
}
