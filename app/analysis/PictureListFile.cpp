// PictureListFile.cpp - picture list lines and files.
#include "PictureListFile.h"

#include <cstdio>
#include <cstring>

#include "ChapterFile.h"
#include "PictureValues.h"
#include "platform/text.h"

namespace {

// Turns picture settings into text lines and reads them back. Writing formats each row with
// PictureListLine and passes all the lines on together; reading loads the file, splits it into
// lines and gives each to ParsePictureLine. The parser is not told which form it has: it takes
// blanks and commas alike as separators. A line too short for a timecode is passed over, while one
// refused line empties the whole result.
int DcPrecisionBits(const Pict& p) {
    // The limits 1 and 1 mean 8 bits, 113 and 1 mean 9, and any other pair counts as 10. The DCP
    // branch of ParsePictureLine writes the same pairs, so the two must change together.
    if (p.intra_dc_precision_9_max == 1 && p.intra_dc_precision_10_max == 1) return 8;
    if (p.intra_dc_precision_9_max == 113 && p.intra_dc_precision_10_max == 1) return 9;
    return 10;
}

bool IsKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsAsciiDigit(c) || c == '_' ||
           c == '.';
}
// The parameter is unsigned so that UTF-8 bytes above 127 do not turn negative and pass for
// control characters, which would cut captions short.
bool IsControl(unsigned char c) { return c < 32 || c == 127; }

// The successive runs of digits of a value token.
std::vector<int64_t> TokenNumbers(std::string_view token) {
    std::vector<int64_t> numbers;
    size_t i = 0;
    while (i < token.size()) {
        // Anything but a digit merely separates: "1:12:0" gives 1, 12, 0, and a minus sign is
        // lost, so "-5" gives 5.
        if (!IsAsciiDigit(token[i])) {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < token.size() && IsAsciiDigit(token[i])) ++i;
        numbers.push_back(DigitsValue(token.substr(start, i - start)));
    }
    return numbers;
}

}  // namespace

std::string PictureListLine(const PictureRow& row, PictureListForm form) {
    const Pict& p = row.pict;
    const char c = form == PictureListForm::Blank ? ' ' : ',';
    char text[512];
    // The luma value is reduced to a code: 1 up to 16, 2 above it. Reading restores 16 or 239, so
    // a fill value of 100 comes back as 239.
    const int fill_code = p.fill == 0 ? 0 : (p.fill_Y_val <= 16 ? 1 : 2);
    // Two digits per field keep the timecode at a fixed width of 11 characters, which the parser
    // relies on to find each pair.
    std::snprintf(text, sizeof text,
                  form == PictureListForm::Blank ? "%02d:%02d:%02d:%02d " : "%02d,%02d,%02d,%02d,",
                  TcHours(row.tc), TcMinutes(row.tc), TcSeconds(row.tc), TcFrames(row.tc));
    std::string line = text;
    // The two parts of a filter index are written as one number: 5 and 3 become 5 * 4 + 3 = 23.
    // DSC comes last because the caption may itself contain blanks and commas.
    std::snprintf(text, sizeof text,
                  "QCHAR=%d%cPROG=%d%cALS=%d%cLBOX=%d:%d:%d:%d%cLPF=%d:%d:%d%cHPF=%d:%d:%d%c"
                  "VF=%d:%d%cDITH=%d:%d:%d%cDCP=%d%cBLK=%d%cMONO=%d%cNO_MOVE=%d%cDSC=",
                  p.q_char_f, c, p.progressive_frame, c, p.ALS, c, p.letter_box, p.fill_lines_top,
                  p.fill_lines_bottom, fill_code, c, p.h_filter,
                  p.h_filter_idx * 4 + p.h_filter_idx2, p.h_filter_strength, c, p.h_filter_hpf,
                  p.h_filter_hpf_idx * 4 + p.h_filter_hpf_idx2, p.h_filter_hpf_strength, c,
                  p.v_filter, p.v_filter_val, c, p.dither, p.dither_Y_max, p.dither_C_max, c,
                  DcPrecisionBits(p), c, p.force_black, c, p.force_monochrome, c, p.no_move, c);
    line += text;
    // The caption is cut while still UTF-16, so the limit counts units and not UTF-8 bytes; the
    // parser applies the same limit after converting back.
    line += Utf16ToUtf8(CutText(row.caption, kPictureCaptionUnits));
    return line;
}

// The row is reset to the defaults first, so a key absent from the line keeps its default. After
// Refused the row may be partly filled and should not be used; problem is written only in that
// case.
PictureLineResult ParsePictureLine(std::string_view line, const TimeConverter& conv,
                                   PictureRow& row, std::string& problem) {
    row = {};
    row.pict = PictureLineDefaults();
    Pict& p = row.pict;
    size_t pos = 0;
    auto skip_low = [&] {
        while (pos < line.size() && static_cast<unsigned char>(line[pos]) <= 32) ++pos;
    };
    skip_low();
    if (pos < line.size() && line[pos] == ',') ++pos;
    skip_low();
    line.remove_prefix(pos);
    // Four pairs of digits and three separators make 11 characters; the loop below reads up to
    // position 10 without further checks.
    if (line.size() < 11) return PictureLineResult::TooShort;

    int tc_fields[4];
    for (int i = 0; i < 4; ++i) {
        // Pairs start at 0, 3, 6 and 9. The characters between them are not examined, which lets
        // both "01:02:03:04" and "01,02,03,04" through.
        const char a = line[3 * i], b = line[3 * i + 1];
        if (!IsAsciiDigit(a) || !IsAsciiDigit(b)) {
            problem = "the timecode is not four pairs of digits";
            return PictureLineResult::Refused;
        }
        tc_fields[i] = (a - '0') * 10 + (b - '0');
    }
    row.tc = PackTimeCode(tc_fields[0], tc_fields[1], tc_fields[2], tc_fields[3]);
    // Digits alone are not enough: the converter must also know the label, so a frame number
    // beyond its rate is refused.
    if (!IsTimecodeLabel(conv, row.tc)) {
        char text[64];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d is not a timecode of %d fps",
                      tc_fields[0], tc_fields[1], tc_fields[2], tc_fields[3], conv.GetFps());
        problem = text;
        return PictureLineResult::Refused;
    }

    pos = 11;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos < line.size() && line[pos] == ',') ++pos;
    while (pos < line.size()) {
        skip_low();
        const size_t key_start = pos;
        while (pos < line.size() && IsKeyChar(line[pos])) ++pos;
        const std::string_view key = line.substr(key_start, pos - key_start);
        // Text between the key and the next '=' is ignored. Each pass either moves beyond an '='
        // or leaves the loop, so parsing ends; a tail without '=' is dropped and the line still
        // accepted.
        const size_t eq = line.find('=', pos);
        if (eq == std::string_view::npos) break;
        pos = eq + 1;
        while (pos < line.size() && line[pos] == ' ') ++pos;
        // A caption is handled apart from the other values because it runs to a '%' or a control
        // character, keeping its blanks and commas.
        if (key == "DSC") {
            while (pos < line.size() &&
                   (line[pos] == '%' || IsControl(static_cast<unsigned char>(line[pos])))) {
                ++pos;
            }
            const size_t start = pos;
            while (pos < line.size() && line[pos] != '%' &&
                   !IsControl(static_cast<unsigned char>(line[pos]))) {
                ++pos;
            }
            row.caption =
                CutText(Utf8ToUtf16(line.substr(start, pos - start)), kPictureCaptionUnits);
            continue;
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '%' || line[pos] == ',')) {
            ++pos;
        }
        const size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '%' && line[pos] != ',') {
            ++pos;
        }
        const std::string_view token = line.substr(start, pos - start);
        // The comma has to be consumed here: skip_low does not pass it, and the next key would
        // otherwise be read as empty.
        if (pos < line.size() && line[pos] == ',') ++pos;
        const std::vector<int64_t> n = TokenNumbers(token);
        // A missing number counts as 0, so "LPF=1" switches the filter on with index 0 and
        // strength 0.
        auto num = [&](size_t i) { return i < n.size() ? n[i] : 0; };
        // Every number is checked before it is narrowed into its field.
        auto out_of_range = [&](int64_t v, int64_t lo, int64_t hi) {
            if (v >= lo && v <= hi) return false;
            problem = std::string("the value of ") + std::string(key) + " is out of range";
            return true;
        };
        // The field is written only after the check; a plain cast would turn 300 into 44 and let
        // it pass.
        auto byte = [&](unsigned char& field, int64_t v, int64_t hi) {
            if (out_of_range(v, 0, hi)) return false;
            field = static_cast<unsigned char>(v);
            return true;
        };
        bool ok = true;
        if (key == "QCHAR") {
            ok = byte(p.q_char_f, num(0), 200);
        } else if (key == "PROG") {
            ok = byte(p.progressive_frame, num(0), 1);
        } else if (key == "ALS") {
            ok = byte(p.ALS, num(0), 2);
        } else if (key == "LBOX") {
            ok = byte(p.letter_box, num(0), 1);
            // The line counts are tested by n.size() and not read through num, so "LBOX=1" leaves
            // both at their defaults instead of setting them to 0. The fill fields are stored once
            // all four numbers have passed.
            if (ok && n.size() > 1) ok = !out_of_range(n[1], 0, 128);
            if (ok && n.size() > 2) ok = !out_of_range(n[2], 0, 128);
            if (ok) ok = !out_of_range(num(3), 0, 2);
            if (ok) {
                if (n.size() > 1) p.fill_lines_top = short(n[1]);
                if (n.size() > 2) p.fill_lines_bottom = short(n[2]);
                // Code 0 gives no fill with luma 16, code 1 a fill with 16, code 2 a fill with
                // 239.
                p.fill = num(3) == 0 ? 0 : 1;
                p.fill_Y_val = num(3) == 2 ? 239 : 16;
            }
        } else if (key == "LPF" || key == "HPF") {
            const bool low = key == "LPF";
            unsigned char on = 0, strength = 0;
            // Values go to locals first, so a bad index or strength leaves the filter's fields
            // untouched. The highest index, 47, splits into 11 and 3.
            ok = byte(on, num(0), 1) && !out_of_range(num(1), 0, 47) && byte(strength, num(2), 200);
            if (ok) {
                (low ? p.h_filter : p.h_filter_hpf) = on;
                (low ? p.h_filter_idx : p.h_filter_hpf_idx) =
                    static_cast<unsigned char>(num(1) / 4);
                (low ? p.h_filter_idx2 : p.h_filter_hpf_idx2) =
                    static_cast<unsigned char>(num(1) % 4);
                (low ? p.h_filter_strength : p.h_filter_hpf_strength) = strength;
            }
        } else if (key == "VF") {
            ok = byte(p.v_filter, num(0), 1) && byte(p.v_filter_val, num(1), 64);
        } else if (key == "DITH") {
            ok = byte(p.dither, num(0), 1) && byte(p.dither_Y_max, num(1), 128) &&
                 byte(p.dither_C_max, num(2), 128);
        } else if (key == "DCP") {
            const int64_t bits = num(0);
            ok = !out_of_range(bits, 8, 10);
            if (ok) {
                // 8 bits store 1 and 1, 9 bits 113 and 1, 10 bits 113 and 113, which
                // DcPrecisionBits maps back.
                p.intra_dc_precision_9_max = bits == 8 ? 1 : 113;
                p.intra_dc_precision_10_max = bits == 10 ? 113 : 1;
            }
        } else if (key == "BLK") {
            ok = byte(p.force_black, num(0), 1);
        } else if (key == "MONO") {
            ok = byte(p.force_monochrome, num(0), 1);
        } else if (key == "NO_MOVE") {
            ok = byte(p.no_move, num(0), 1);
        } else {
            // Any other key: its value is skipped, and the pair echoed on standard output.
            std::printf("<%.*s>=<%.*s>\n", int(key.size()), key.data(), int(token.size()),
                        token.data());
        }
        if (!ok) return PictureLineResult::Refused;
    }
    return PictureLineResult::Accepted;
}

bool ParsePictureList(std::string_view bytes, const TimeConverter& conv,
                      std::vector<PictureRow>& rows, FileProblem& problem) {
    rows.clear();
    std::vector<std::string_view> lines;
    if (!SplitWholeLines(bytes, kPictureLineBytes, lines, problem)) return false;
    for (size_t n = 0; n < lines.size(); ++n) {
        PictureRow row;
        std::string text;
        switch (ParsePictureLine(lines[n], conv, row, text)) {
            case PictureLineResult::Accepted:
                rows.push_back(std::move(row));
                break;
            case PictureLineResult::TooShort:
                break;
            case PictureLineResult::Refused:
                // Rows accepted so far are discarded, so a caller never gets half a list. The
                // reported number starts at 1 and counts skipped short lines too.
                rows.clear();
                problem = {int(n + 1), text};
                return false;
        }
    }
    return true;
}

bool ReadPictureList(const std::string& path, const TimeConverter& conv,
                     std::vector<PictureRow>& rows, FileProblem& problem) {
    std::string bytes;
    // If the file cannot be read, rows keeps its old content; it is cleared only once parsing
    // starts.
    if (!ReadWholeFile(path, kPictureFileBytes, bytes, problem)) return false;
    return ParsePictureList(bytes, conv, rows, problem);
}

bool WritePictureList(const std::string& path, const std::vector<PictureRow>& rows,
                      PictureListForm form, FileProblem& problem) {
    // Every line is formatted before WriteLinesFile is called.
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const PictureRow& row : rows) lines.push_back(PictureListLine(row, form));
    return WriteLinesFile(path, lines, problem);
}
