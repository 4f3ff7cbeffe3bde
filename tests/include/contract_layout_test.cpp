// Layouts of the shared records, identifiers and time-code words.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "NolImpX.h"
#include "NolServer.h"
#include "NolSfconv.h"

namespace {

struct SizeCase {
    const char* name;
    size_t actual;
    size_t expected;
};

TEST(ContractLayout, RecordSizes) {
    const SizeCase cases[] = {
        {"TimeCode", sizeof(TimeCode), 4},
        {"TimeCodeD", sizeof(TimeCodeD), 16},
        {"NolRect", sizeof(NolRect), 16},
        {"Frac32u", sizeof(Frac32u), 8},
        {"Frac64u", sizeof(Frac64u), 16},
        {"VideoInfo", sizeof(VideoInfo), 56},
        {"AudioInfo", sizeof(AudioInfo), 12},
        {"FrameInfo", sizeof(FrameInfo), 24},
        {"ProfileResult", sizeof(ProfileResult), 72},
        {"NolVersion", sizeof(NolVersion), 232},
        {"Pict", sizeof(Pict), 40},
        {"I32State", sizeof(I32State), 16},
        {"NolParam", sizeof(NolParam), 46628},
        {"NolFileInfo", sizeof(NolFileInfo), 512},
        {"NolVInfoPic", sizeof(NolVInfoPic), 152},
        {"ImageOrigin", sizeof(ImageOrigin), 4},
        {"PixelFormat", sizeof(PixelFormat), 4},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Field offsets of the parameter record, as stored in job items, templates and encode lists.
TEST(ContractLayout, NolParamOffsets) {
#define F(field, off) \
    { #field, offsetof(NolParam, field), off }
    const SizeCase cases[] = {
        F(xe_TCi, 0),
        F(xe_TCo, 4),
        F(xe_drop_frame, 8),
        F(xe_exec_mode, 12),
        F(xe_ps_pkt_siz, 16),
        F(ve_w, 20),
        F(ve_h, 24),
        F(ve_src_roi, 28),
        F(ve_dst_roi, 44),
        F(ve_ofs_lines, 60),
        F(ve_is_32, 72),
        F(ve_exec_mode, 76),
        F(ve_CBR_brate_avg_idx, 80),
        F(ve_VBR_VBR_CBR, 108),
        F(ve_P_cnt, 112),
        F(ve_SEQ_cnt, 124),
        F(ve_ASR, 136),
        F(ve_CBR_fixed_VBV_delay, 160),
        F(ve_frate_idx, 164),
        F(ve_i32_pulldown, 172),
        F(ve_i32_pulldown_rpt_val_thres, 188),
        F(ve_lum_level, 192),
        F(ve_mirror, 208),
        F(ve_mpeg1, 212),
        F(ve_qmat_intra, 224),
        F(ve_qmat_inter, 288),
        F(ve_seq_dpy_ext_enabled, 352),
        F(ve_seq_dpy_ext_display_h, 380),
        F(ve_VBR_pass, 384),
        F(ve_USCC_room_enabled, 396),
        F(ae_exec_mode, 400),
        F(ae_sample_freq, 420),
        F(ae_rate_conv, 424),
        F(pic0, 428),
        F(pic, 468),
        F(chap, 41428),
        F(vi_file_enable, 45524),
        F(ae_file_enable, 45536),
        F(vi_filename, 45540),
        F(ve_i32_filename, 46084),
    };
#undef F
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    // 1,024 pictures, 1,024 chapters and two 272-character names fill the record exactly.
    EXPECT_EQ(offsetof(NolParam, chap) - offsetof(NolParam, pic), 1024 * sizeof(Pict));
    EXPECT_EQ(sizeof(NolParam) - offsetof(NolParam, ve_i32_filename), 272 * sizeof(char16_t));
}

TEST(ContractLayout, ModeValueFamilies) {
    EXPECT_EQ(XE_EXEC_MODE_VCD, 4);
    EXPECT_EQ(XE_EXEC_MODE_SVCD, 5);
    EXPECT_EQ(XE_EXEC_MODE_MAX, 6);
    EXPECT_EQ(VE_EXEC_MODE_MPVA, 4);
    EXPECT_EQ(VE_EXEC_MODE_MAX, 5);
    EXPECT_EQ(VE_ASR_MPEG1_CCIR_601_525, 12);
    EXPECT_EQ(VE_ASR_MAX, 13);
    EXPECT_EQ(AE_EXEC_MODE_AIFF, 3);
    EXPECT_EQ(AE_EXEC_MODE_MAX, 5);
    EXPECT_EQ(AE_MPG_MODE_DUAL, 3);
    EXPECT_EQ(AE_MPG_MODE_MAX, 4);
}

// A time code read as one 32-bit word is h << 24 | m << 16 | s << 8 | f, so words order like
// times; a table ends at the first zero time code.
TEST(ContractTimeCode, WordOrder) {
    const TimeCode one_hour = MakeTimeCode(1, 0, 0, 0);
    uint32_t word = 0;
    std::memcpy(&word, &one_hour, sizeof word);
    EXPECT_EQ(word, 0x01000000u);
    EXPECT_EQ(TimeCodeToWord(one_hour), 0x01000000u);

    const TimeCode t = MakeTimeCode(0x12, 0x34, 0x56, 0x78);
    std::memcpy(&word, &t, sizeof word);
    EXPECT_EQ(word, 0x12345678u);
    EXPECT_EQ(t.f, 0x78);
    EXPECT_EQ(t.h, 0x12);
    EXPECT_TRUE(TimeCodeFromWord(0x12345678u) == t);

    // 00:59:59:29 < 01:00:00:00 < 01:00:00:01 as words.
    EXPECT_TRUE(MakeTimeCode(0, 59, 59, 29) < one_hour);
    EXPECT_TRUE(one_hour < MakeTimeCode(1, 0, 0, 1));
    EXPECT_TRUE(TimeCodeIsZero(TimeCode{}));
    EXPECT_FALSE(TimeCodeIsZero(MakeTimeCode(0, 0, 0, 1)));
}

// Each identifier against its braced text form, so that a byte typed into the wrong group shows.
std::string Braced(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

TEST(ContractIdentifiers, BracedForms) {
    struct Case {
        const char* name;
        GUID id;
        const char* text;
    };
    const Case cases[] = {
        {"LIBID_NolServer", LIBID_NolServer, "{5B6DB083-FC31-42AC-8577-BD8B6D7CDD39}"},
        {"IID_INolServ", IID_INolServ, "{9F1D9D33-0917-4661-BB1D-B16553EDD1C3}"},
        {"IID_INolServ2", IID_INolServ2, "{471FEF90-0195-42CA-8143-7F4B3952B097}"},
        {"IID_INolVinfo", IID_INolVinfo, "{D35396C8-5644-4EFC-82C8-D983E07FF0E9}"},
        {"IID_INolPdnFile", IID_INolPdnFile, "{46A7580B-213F-4D76-833A-9711219B32B5}"},
        {"DIID__INolServEvents", DIID__INolServEvents, "{949A8204-2CBA-424D-A827-2FD9FFDE40C6}"},
        {"IID_INolTrace", IID_INolTrace, "{BCE9A11A-C494-4A77-BDAE-2F60A75D680D}"},
        {"IID_INolProfile", IID_INolProfile, "{148AC83E-718D-44AF-9953-8335543C5EE0}"},
        {"IID_INolImp", IID_INolImp, "{89F13232-DEEC-4D31-B0F1-989110D894E4}"},
        {"IID_INolImp2", IID_INolImp2, "{9A052FA5-C7DC-46E7-A45E-16CF7CC7E8DA}"},
        {"IID_INolImpEx", IID_INolImpEx, "{F120FBE8-EB76-40AD-BD36-FBA9EF9CF1D4}"},
        {"IID_INolImpEx2", IID_INolImpEx2, "{F26C2B78-80B3-4753-84F9-BC7874B94FB0}"},
        {"IID_INolImpEx3", IID_INolImpEx3, "{D60283AB-8687-4A7D-A177-649EF7CCD043}"},
        {"IID_INolPlay", IID_INolPlay, "{3A48B8E6-9784-4F1B-B49E-F913B52AEDDA}"},
        {"DIID__INolPlayEvents", DIID__INolPlayEvents, "{44B75FEF-0E4F-46C2-A475-FD586C8C8E5C}"},
        {"IID_INolExp", IID_INolExp, "{8428B04B-391E-4C73-89AC-85543858F82F}"},
        {"CLSID_CNolServ", CLSID_CNolServ, "{76117D84-911C-4470-A680-80D345B4023A}"},
        {"CLSID_CNolTrace", CLSID_CNolTrace, "{71AF2468-4C98-45F6-AA10-425672BFC2D8}"},
        {"CLSID_CNolProfile", CLSID_CNolProfile, "{01C860D7-E010-4A15-9F43-F071295354D1}"},
        {"CLSID_CNolImpEx", CLSID_CNolImpEx, "{2AB37372-A954-4FF4-B1ED-7DCD862A8B28}"},
        {"CLSID_CNolImpEx2", CLSID_CNolImpEx2, "{84C8E6E9-F7FC-4555-A48D-DF1818D825DC}"},
        {"CLSID_CNolImpEx3", CLSID_CNolImpEx3, "{5E293C83-595F-44CD-8709-B65D2AD7B163}"},
        {"CLSID_CNolPlay", CLSID_CNolPlay, "{75F1081D-E190-4A49-97B3-F98F2A453823}"},
        {"CLSID_CNolSfconv", CLSID_CNolSfconv, "{F90A60EE-BBCD-45FA-A261-3DCB5D88F034}"},
        {"IID_INolSfconv", IID_INolSfconv, "{F26541D6-3DC6-4584-A9C8-58EAA63EE0DA}"},
        {"CLSID_CNolSrcList", CLSID_CNolSrcList, "{07F00456-5056-4AB5-B315-CE876F8E8578}"},
        {"IID_INolImpX", IID_INolImpX, "{3E487658-2EBF-4327-BABE-BBC61F1E2F81}"},
    };
    for (const auto& c : cases) EXPECT_EQ(Braced(c.id), c.text) << c.name;
    EXPECT_TRUE(APPID_NolServer == LIBID_NolServer);
    EXPECT_TRUE(nol_iid_of<INolServ2>() == IID_INolServ2);
    EXPECT_TRUE(nol_iid_of<_INolServEvents>() == DIID__INolServEvents);
}

}  // namespace
