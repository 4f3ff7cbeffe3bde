// nol_param.h - the encoder server's parameter handling.
//
// server/front/param/ holds what CNolServ does with a client's NolParam: the defaults of
// InitParam, the rules of CheckParam, the translation into the engine parameter block and back,
// the pulldown table compaction, and the region rules of Open. It may call the engine base
// (server/engine/base), the shared contract and the platform layer; nothing here keeps state.
//
// How CNolServ uses it:
//   InitParam(p):   nol_init_param(p)   (or engine_default_params on its block,
//                   nol_default_server_params on its side parameters, then ParamFromEngine).
//   CheckParam(p):  return nol_check_param(p, report) with report.trace -> INolTrace::Trace(1,
//   text)
//                   and report.error -> INolTrace::Error(text).
//   Open:           step 3 nol_check_param (fail Open with its result when it fails);
//                   step 4 ParamToEngine (fail Open when it fails; its text goes to Error);
//                   step 5 nol_round_picture_height; step 7 nol_check_regions;
//                   step 10 nol_importer_frame_rate_index; step 12 nol_clamp_source_region.
//   VinfoInit, VinfoOpen, I32Rebuild: ParamToEngine.
//   I32GetResult, I32UpdatePulldownFile: ExpandI32States.
// Texts are UTF-8 (ASCII for every message here); the server converts them to BSTRs.
#pragma once

#include <functional>
#include <string>

#include "NolParam.h"
#include "NolTypes.h"
#include "engine_param_block.h"
#include "platform/types.h"

// The NolParam fields that live in the server object beside the engine block, because only the
// server's source path uses them.
struct nol_server_params {
    int ve_is_32;
    NolRect ve_src_roi;
    NolRect ve_dst_roi;
    int ve_lum_level;
    int ve_deinterlace;
    int ve_interpolation;
    int ve_progressive;
    int ve_mirror;
    int ve_rate_conv;
    int ae_rate_conv;
    int ae_sample_freq;
};

// InitParam's server-side values: ve_is_32 0, both regions (0, 0, 720, 480), ve_interpolation 4,
// ve_rate_conv 1, ae_rate_conv 1, ae_sample_freq 48000, every other field 0.
void nol_default_server_params(nol_server_params* side);

// What InitParam returns: the engine defaults and the server-side defaults as one NolParam, with
// empty pictures, chapters and names.
void nol_init_param(NolParam* p);

// Receivers of CheckParam's reports: one call per change (trace) or refusal (error).
struct nol_param_report {
    std::function<void(const char*)> trace;
    std::function<void(const char*)> error;
};

// CheckParam: forces the settings the VCD, SVCD and MPEG-1 modes require, clamps the destination
// region, fits the GOP length to the P/B pattern, fills default matrices and clears the pulldown
// file enable without pulldown; each traced change is reported before the field changes. Then it
// refuses what the engine cannot encode, one error report each: a picture size outside 16x16 to
// 768x576 (unless the translation replaces the size: no video output, or a DVD stream at 25 or
// 29.97 frame/s), a frame-rate index outside 1 to 8, a P/B pattern outside P 0 to 1000 and B 0 to
// 2, a multipass encode with ve_VBR_pass below 1, an audio sampling rate other than 32000, 44100 or
// 48000 Hz when audio is produced, and a file name longer than the engine's 255-byte names.
// Returns S_OK, or E_INVALIDARG after a refusal (the corrections are made either way).
HRESULT nol_check_param(NolParam* p, const nol_param_report& report);

// The picture settings both records hold. PictFromEngine leaves `dummy` untouched.
void PictToEngine(engine_pict* rec, const Pict& pict);
void PictFromEngine(Pict* pict, const engine_pict& rec);

// Clears all entries of the engine table, then copies each caller record's time code, field_idx
// and phase, stopping after the first zero time code (whose fields are not copied). f0, f1 and
// state are not kept.
void CompactI32States(engine_i32_entry* table, const I32State* states);
// Clears all records of the caller's table, then copies back time code, field_idx and phase of
// each entry up to and including the first zero time code.
void ExpandI32States(const engine_i32_entry* table, I32State* states);

// Writes every NolParam field into its place in the block or among the server-side parameters:
// in and out points (enable flags set), scalars, file enables, names (converted to narrow text;
// an empty name leaves the block's name), pictures and chapters up to the first zero time code,
// the pulldown table (copied whole into i32_copy, ENGINE_I32_TABLE_SIZE records, and compacted;
// both cleared without a caller table; i32_copy may be null), then the post-rules: no video output
// at all gives the cheapest video set-up (240 x 112, OPV, minimum rate 0, quality 200); otherwise
// ve_DVD with rate 3 forces 720 x 576 and rate 4 720 x 480.
// A name that does not fit the engine's 255 bytes is refused before anything is written:
// E_INVALIDARG with the reason in *error (may be null). Otherwise S_OK.
HRESULT ParamToEngine(const NolParam* p, const I32State* i32, engine_param_block* block,
                      nol_server_params* side, I32State* i32_copy, std::string* error);

// The exact reverse: every field back from the block and the server-side parameters. Names come
// back only when the block's name is not empty; pictures and chapters up to and including the
// first zero time code (the caller's entries after it are left as they were).
void ParamFromEngine(const engine_param_block* block, const nol_server_params* side, NolParam* p);

// Open's rounding of the picture height: the block's ve_h is lowered to a multiple of 16, then the
// destination region is clamped again to the new size (so that it never reaches below the
// picture). E_INVALIDARG with a reason when the region is then empty.
HRESULT nol_round_picture_height(engine_param_block* block, nol_server_params* side,
                                 std::string* error);

// Open's region rule: E_INVALIDARG when ve_src_roi or ve_dst_roi has a negative origin or a width
// or height below 1 (with a reason in *error); S_OK otherwise.
HRESULT nol_check_regions(const nol_server_params& side, std::string* error);

// Open's clamp of the source region to the source frame: the width shrinks to the frame's width
// less x, the height likewise. E_INVALIDARG with a reason when the region then lies outside the
// frame (width or height below 1); S_OK otherwise.
HRESULT nol_clamp_source_region(NolRect* src, const VideoInfo& info, std::string* error);

// The frame-rate index the server passes to INolImp::SetFrameRate: ve_frate_idx, except that with
// ve_24p_to_60i set 4 becomes 1 and 5 becomes 2.
int nol_importer_frame_rate_index(int ve_frate_idx, int ve_24p_to_60i);
