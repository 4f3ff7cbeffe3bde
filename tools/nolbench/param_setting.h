// param_setting.h - nolbench's --param NAME=VALUE: any field of the parameter record by the name
// the shared field lists give it (a field of the base picture settings as pic0.NAME), written
// into the record after every other option, for the server's parameter check to judge.
#pragma once

#include <string>
#include <vector>

#include "NolParam.h"

namespace nolbench {

// One --param, its value read into the form of its field.
struct ParamSetting {
    std::string name;          // as the user wrote it
    std::vector<long> values;  // one number; four for a region; four for a time code (h m s f);
                               // 64 for a matrix (row by row)
};

// Reads "NAME=VALUE". False, with a one-line reason in *why, for a name that is no field of the
// record and for a value that does not have its field's form or does not fit its field's size:
//   a number field: a whole number;
//   a region (ve_src_roi, ve_dst_roi): X,Y,W,H;
//   a time code (xe_TCi, xe_TCo, pic0.tc): HH:MM:SS:FF;
//   a matrix (ve_qmat_intra, ve_qmat_inter): 64 numbers 0 to 255, row by row, separated by
//   commas.
bool ParseParamSetting(const std::string& text, ParamSetting* out, std::string* why);

// Writes a setting that ParseParamSetting read into the record.
void ApplyParamSetting(const ParamSetting& s, NolParam* p);

// The names --param takes, in lines of at most `width` characters after `indent`.
std::string ParamFieldNames(size_t width, const std::string& indent);

}  // namespace nolbench
