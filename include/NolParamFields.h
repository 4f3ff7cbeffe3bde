// NolParamFields.h - the one list of the fields of NolParam and of a picture setting.
//
// Every component that walks the fields by name uses these lists (the encoder server's translation
// to the engine's parameter block, parameter texts, registry records and encode lists), so a field
// is named once here; adding a field to NolParam means adding it here.
#pragma once

// The fields that travel between NolParam and the engine, in both directions: BLOCK(f) is the
// engine parameter block's field f, SIDE(f) a field the server keeps beside the block, BYTES(f)
// an array copied whole; each has the same name in NolParam. The time-code enables, the names,
// the tables and the rules of a run are handled beside it.
// clang-format off
#define NOL_ENGINE_FIELDS(BLOCK, SIDE, BYTES) \
    BLOCK(xe_TCi) BLOCK(xe_TCo) BLOCK(xe_drop_frame) BLOCK(xe_exec_mode) BLOCK(xe_ps_pkt_siz) \
    BLOCK(ve_w) BLOCK(ve_h) SIDE(ve_src_roi) SIDE(ve_dst_roi) BLOCK(ve_ofs_lines) \
    BLOCK(ve_top_first) BLOCK(ve_24p_to_60i) SIDE(ve_is_32) BLOCK(ve_exec_mode) \
    BLOCK(ve_CBR_brate_avg_idx) BLOCK(ve_OPV_brate_min_idx) BLOCK(ve_OPV_brate_max_idx) \
    BLOCK(ve_OPV_q_factor_idx) BLOCK(ve_VBR_brate_avg_idx) BLOCK(ve_VBR_brate_min_idx) \
    BLOCK(ve_VBR_brate_max_idx) BLOCK(ve_VBR_VBR_CBR) BLOCK(ve_P_cnt) BLOCK(ve_B_cnt) \
    BLOCK(ve_GOP_cnt) BLOCK(ve_SEQ_cnt) BLOCK(ve_last_frame_should_be_I) BLOCK(ve_SEQ_END) \
    BLOCK(ve_ASR) BLOCK(ve_DVD) BLOCK(ve_q_scale_type) BLOCK(ve_adjust_q_matrix) \
    BLOCK(ve_closed_GOP_all) BLOCK(ve_fixed_GOP) BLOCK(ve_CBR_fixed_VBV_delay) \
    BLOCK(ve_frate_idx) SIDE(ve_rate_conv) BLOCK(ve_i32_pulldown) \
    BLOCK(ve_i32_pulldown_auto_rebuild) BLOCK(ve_i32_pulldown_prg_thres) \
    BLOCK(ve_i32_pulldown_rpt_thres) BLOCK(ve_i32_pulldown_rpt_val_thres) SIDE(ve_lum_level) \
    SIDE(ve_deinterlace) SIDE(ve_interpolation) SIDE(ve_progressive) SIDE(ve_mirror) \
    BLOCK(ve_mpeg1) BLOCK(ve_qmat_intra_enabled) BLOCK(ve_qmat_inter_enabled) \
    BLOCK(ve_seq_dpy_ext_enabled) BLOCK(ve_seq_dpy_ext_video_format) \
    BLOCK(ve_seq_dpy_ext_color_description) BLOCK(ve_seq_dpy_ext_color_primaries) \
    BLOCK(ve_seq_dpy_ext_transfer_characteristics) BLOCK(ve_seq_dpy_ext_matrix_coefficients) \
    BLOCK(ve_seq_dpy_ext_display_w) BLOCK(ve_seq_dpy_ext_display_h) BLOCK(ve_VBR_pass) \
    BLOCK(ve_VBR_info_create_always) BLOCK(ve_I32_info_create_always) \
    BLOCK(ve_USCC_room_enabled) BLOCK(ae_exec_mode) BLOCK(ae_extra_video_frames) \
    BLOCK(ae_mpg_mode) BLOCK(ae_mpg_brate) BLOCK(ae_mpg_crc) SIDE(ae_sample_freq) \
    SIDE(ae_rate_conv) BLOCK(vi_file_enable) BLOCK(xe_file_enable) BLOCK(ve_i32_file_enable) \
    BLOCK(ae_file_enable) BYTES(ve_qmat_intra) BYTES(ve_qmat_inter)
// clang-format on

// The fields of a picture setting, the same in Pict and engine_pict.
// clang-format off
#define NOL_PICT_FIELDS(F) \
    F(tc) F(q_char_f) F(progressive_frame) F(ALS) F(letter_box) F(h_filter) F(h_filter_idx) \
    F(h_filter_strength) F(h_filter_idx2) F(h_filter_hpf) F(h_filter_hpf_idx) \
    F(h_filter_hpf_strength) F(h_filter_hpf_idx2) F(v_filter) F(v_filter_val) F(no_move) \
    F(dither) F(dither_Y_max) F(dither_C_max) F(intra_dc_precision_10_max) \
    F(intra_dc_precision_9_max) F(force_black) F(force_monochrome) F(fill) F(fill_Y_val) \
    F(fill_C_val) F(fill_lines_top) F(fill_lines_bottom)
// clang-format on

// The fields the application's job item keeps beside NolParam that also travel as parameters
// (parameter texts, template records, encode lists), each with the same name in the item and
// in the template record; F(f) names one. The rest of the item (output names, tables, the
// converters, the source list) is handled beside it.
// clang-format off
#define NOL_APP_ITEM_FIELDS(F) \
    F(xe_ref_tc) F(xe_ref_frm) F(ve_seq_dpy_ext_custom_config) F(ae_mpg_brate_idx) F(title) \
    F(pic0_name)
// clang-format on
