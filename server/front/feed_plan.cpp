#include "feed_plan.h"

#include <algorithm>
#include <cstdlib>

#include "frame_buffers.h"

namespace nol {

namespace {

bool BottomUp(ImageOrigin o) { return o == BottomLeft || o == BottomRight; }
bool RightToLeft(ImageOrigin o) { return o == BottomRight || o == TopRight; }

int BytesPerPixel(PixelFormat f) {
    switch (f) {
        case PF_RGB24:
            return 3;
        case PF_RGB32:
            return 4;
        case PF_YUY2:
            return 2;
        default:
            return 0;
    }
}

// Interpolation codes above cubic are lowered to it for packed 4:2:2 resizes.
constexpr int kYuy2MaxInterpolation = IPPI_INTER_CUBIC;

// The symbols of the geometry: the source (SW x SH, step s, b bytes a pixel), the regions and
// the ring frame (w x h, pitch R, destination start D).
struct Symbols {
    int SW, SH, s, b;
    int sx, sy, sw, sh;
    int dx, dy, dw, dh;
    int w, h;
    ptrdiff_t R, D;
};

Symbols MakeSymbols(const FeedSource& source, const FeedPlan& p) {
    Symbols v{};
    v.SW = source.width;
    v.SH = source.height;
    v.s = source.step;
    v.b = p.bytes_per_pixel;
    v.sx = p.src.x;
    v.sy = p.src.y;
    v.sw = p.src.w;
    v.sh = p.src.h;
    v.dx = p.dst.x;
    v.dy = p.dst.y;
    v.dw = p.dst.w;
    v.dh = p.dst.h;
    v.w = p.w;
    v.h = p.h;
    v.R = 2 * ptrdiff_t(p.w);
    v.D = 2 * (ptrdiff_t(v.dy) * v.w + v.dx);
    return v;
}

void AddStep(FeedPlan* p, FeedOp op, FeedBuffer from, ptrdiff_t from_offset, ptrdiff_t from_step,
             FeedBuffer to, ptrdiff_t to_offset, ptrdiff_t to_step, int width, int lines) {
    p->steps[p->step_count++] =
        FeedStep{op, from, from_offset, from_step, to, to_offset, to_step, width, lines};
}

// The resize values of a frame or of its two fields: a source region of sw x sh (step s) becomes
// a target region of dw x dh (step t); field 2 starts one source and one target line further.
FeedResize ResizeValues(const Symbols& v, bool by_fields, ptrdiff_t target_step,
                        int interpolation) {
    FeedResize r{};
    const int n = by_fields ? 2 : 1;
    r.calls = n;
    r.src_size = IppiSize{v.SW, v.SH / n};
    r.src_step = v.s * n;
    r.src_roi = IppiRect{0, 0, v.sw, v.sh / n};
    r.dst_step = static_cast<int>(target_step * n);
    r.dst_roi = IppiRect{0, 0, v.dw, v.dh / n};
    r.src_offset[0] = r.dst_offset[0] = 0;
    r.src_offset[1] = by_fields ? v.s : 0;
    r.dst_offset[1] = by_fields ? target_step : 0;
    r.x_factor = double(v.dw) / double(v.sw);
    r.y_factor = double(v.dh) / double(v.sh);
    r.interpolation = interpolation;
    return r;
}

// Packed 4:2:2 regions start on a pixel pair and hold whole pairs: an odd x is lowered (the
// width grows by the same amount) on both sides, then the widths are made even. Odd starts would
// exchange Cb and Cr of every pair they touch.
void AlignPairs(NolRect* src, NolRect* dst) {
    for (NolRect* r : {src, dst}) {
        r->w += r->x & 1;
        r->x &= ~1;
        r->w &= ~1;
    }
}

// The orientation step of a packed 4:2:2 source: the region of the oriented picture, read with
// signed steps from its stored lines, copied, line-copied or mirrored into `to`.
void AddOrientedYuy2(FeedPlan* p, const Symbols& v, FeedBuffer to, ptrdiff_t to_offset,
                     ptrdiff_t to_step, int width, int lines) {
    const ptrdiff_t first_line =
        BottomUp(p->orientation) ? ptrdiff_t(v.SH - v.sy - 1) * v.s : ptrdiff_t(v.sy) * v.s;
    const ptrdiff_t step = BottomUp(p->orientation) ? -ptrdiff_t(v.s) : ptrdiff_t(v.s);
    if (RightToLeft(p->orientation)) {
        // Mirrored reads start at the right end of the region; a source of odd width is read
        // over its whole pairs.
        const int pair_width = v.SW & ~1;
        AddStep(p, FeedOp::Mirror, FeedBuffer::Source, first_line + 2 * (pair_width - v.sx), step,
                to, to_offset, to_step, width, lines);
    } else {
        AddStep(p, p->orientation == TopLeft ? FeedOp::CopyPairs : FeedOp::CopyLines,
                FeedBuffer::Source, first_line + 2 * ptrdiff_t(v.sx), step, to, to_offset, to_step,
                width, lines);
    }
}

void PlanYuy2(FeedPlan* p, const Symbols& v, int interpolation) {
    if (!p->resized) {
        AddOrientedYuy2(p, v, FeedBuffer::Ring, v.D, v.R, std::min(v.sw, v.w - v.dx) & ~1,
                        std::min(v.sh, v.h - v.dy));
        return;
    }
    // The oriented region is first brought into work frame A at the place it has in the source,
    // so that the resize reads an upright picture; an upright source is resized in place.
    const ptrdiff_t region = ptrdiff_t(v.sy) * v.s + 2 * ptrdiff_t(v.sx);
    FeedBuffer from = FeedBuffer::Source;
    if (p->orientation != TopLeft) {
        AddOrientedYuy2(p, v, FeedBuffer::WorkA, region, v.s, v.sw, v.sh);
        from = FeedBuffer::WorkA;
    }
    p->resize = ResizeValues(v, p->by_fields, v.R, std::min(interpolation, kYuy2MaxInterpolation));
    AddStep(p, FeedOp::ResizeYuy2, from, region, v.s, FeedBuffer::Ring, v.D, v.R, v.dw, v.dh);
}

void PlanRgb(FeedPlan* p, const Symbols& v, int interpolation) {
    const bool bottom_up = BottomUp(p->orientation), mirrored = RightToLeft(p->orientation);
    const ptrdiff_t s = v.s, b = v.b, R = v.R;
    if (!p->resized) {
        const int width = std::min(v.sw, v.w - v.dx) & ~1, lines = std::min(v.sh, v.h - v.dy);
        if (!mirrored) {
            const ptrdiff_t first = bottom_up ? ptrdiff_t(v.SH - v.sy - 1) * s + v.sx * b
                                              : ptrdiff_t(v.sy) * s + v.sx * b;
            AddStep(p, FeedOp::ConvertRgb, FeedBuffer::Source, first, bottom_up ? -s : s,
                    FeedBuffer::Ring, v.D, R, width, lines);
            return;
        }
        // Right-to-left sources: the stored lines are converted as they lie into A, then
        // mirrored into the ring (upwards from the last line for bottom-up sources).
        const ptrdiff_t column = ptrdiff_t(v.SW - v.sx - width) * b;
        const ptrdiff_t first =
            bottom_up ? ptrdiff_t(v.SH - v.sy - lines) * s + column : ptrdiff_t(v.sy) * s + column;
        AddStep(p, FeedOp::ConvertRgb, FeedBuffer::Source, first, s, FeedBuffer::WorkA, 0, R, width,
                lines);
        const ptrdiff_t mirror_from =
            bottom_up ? ptrdiff_t(lines - 1) * R + 2 * width : 2 * ptrdiff_t(width);
        AddStep(p, FeedOp::Mirror, FeedBuffer::WorkA, mirror_from, bottom_up ? -R : R,
                FeedBuffer::Ring, v.D, R, width, lines);
        return;
    }
    // Resized: the region, read as it lies in memory, is resized as RGB into A (line pitch
    // w b), then converted into the ring, or into B and mirrored into the ring.
    const ptrdiff_t rows = bottom_up ? ptrdiff_t(v.SH - v.sy - v.sh) * s : ptrdiff_t(v.sy) * s;
    const ptrdiff_t column = mirrored ? ptrdiff_t(v.SW - v.sx - v.sw) * b : ptrdiff_t(v.sx) * b;
    const ptrdiff_t work_pitch = ptrdiff_t(v.w) * b;
    p->resize = ResizeValues(v, p->by_fields, work_pitch, interpolation);
    AddStep(p, FeedOp::ResizeRgb, FeedBuffer::Source, rows + column, s, FeedBuffer::WorkA, 0,
            work_pitch, v.dw, v.dh);
    if (!mirrored) {
        const bool flip = bottom_up;
        AddStep(p, FeedOp::ConvertRgb, FeedBuffer::WorkA,
                flip ? ptrdiff_t(v.dh - 1) * work_pitch : 0, flip ? -work_pitch : work_pitch,
                FeedBuffer::Ring, v.D, R, v.dw, v.dh);
        return;
    }
    AddStep(p, FeedOp::ConvertRgb, FeedBuffer::WorkA, 0, work_pitch, FeedBuffer::WorkB, v.D, R,
            v.dw, v.dh);
    const ptrdiff_t right_end = 2 * (ptrdiff_t(v.dx) + v.dw);
    const ptrdiff_t mirror_from = bottom_up ? ptrdiff_t(v.dy + v.dh - 1) * v.w * 2 + right_end
                                            : ptrdiff_t(v.dy) * v.w * 2 + right_end;
    AddStep(p, FeedOp::Mirror, FeedBuffer::WorkB, mirror_from, bottom_up ? -R : R, FeedBuffer::Ring,
            v.D, R, v.dw, v.dh);
}

}  // namespace

ImageOrigin OrientSource(ImageOrigin origin, int mirror) {
    const int o = static_cast<int>(origin);
    switch (mirror) {
        case 1:  // vertical flip: bottom and top change places
            return static_cast<ImageOrigin>(o ^ 2);
        case 2:  // horizontal flip: left and right change places
            return static_cast<ImageOrigin>(o ^ 1);
        case 3:
            return static_cast<ImageOrigin>(o ^ 3);
        default:
            return origin;
    }
}

bool PlanFeed(const FeedSource& source, NolRect src, NolRect dst, int w, int h,
              const FeedOptions& options, int ring_lines, FeedPlan* plan, std::string* why) {
    FeedPlan& p = *plan;
    p = FeedPlan{};
    p.w = w;
    p.h = h;
    p.bytes_per_pixel = BytesPerPixel(source.format);
    if (p.bytes_per_pixel == 0 || source.origin < BottomLeft || source.origin > TopRight) {
        if (why)
            *why = "The source's pixel format " + std::to_string(source.format) + " (origin " +
                   std::to_string(source.origin) + ") cannot be fed.";
        return false;
    }
    p.converter = SelectLineConverter(source.format, options.ve_lum_level != 0);
    p.orientation = OrientSource(source.origin, options.ve_mirror);
    p.resized = !(src.w == dst.w && src.h == dst.h);
    p.by_fields = p.resized && options.ve_progressive == 0;
    p.deinterlace = options.ve_deinterlace != 0;
    const bool yuy2 = source.format == PF_YUY2;

    // A packed 4:2:2 source read upright, unscaled, at the ring's pitch and with its region where
    // the destination is goes straight into the ring, when the whole frame fits below the ring
    // frame's top guard lines.
    p.shift = src.y - dst.y;
    if (yuy2 && p.orientation == TopLeft && !p.resized && !p.deinterlace &&
        int64_t{source.step} == 2 * int64_t{w} && src.x == dst.x && std::abs(p.shift) <= 6 &&
        int64_t{source.height} - p.shift <= ring_lines) {
        p.route = src.x == 0 && src.y == 0 && dst.y == 0 && dst.h == h ? FeedRoute::DirectPlain
                                                                       : FeedRoute::DirectMargins;
        p.src = src;
        p.dst = dst;
        return true;
    }

    p.route = FeedRoute::Converted;
    if (yuy2) {
        AlignPairs(&src, &dst);
    } else {
        // Ring pairs start on even pixels; the width is whole pairs.
        dst.x &= ~1;
        dst.w &= ~1;
        if (!p.resized) src.w = dst.w;
    }
    p.src = src;
    p.dst = dst;
    if (src.w < 2 || dst.w < 2 || src.h < 1 || dst.h < 1 ||
        (p.by_fields && (src.h < 2 || dst.h < 2))) {
        if (why)
            *why = "The source region (" + std::to_string(src.w) + "x" + std::to_string(src.h) +
                   ") or the destination region (" + std::to_string(dst.w) + "x" +
                   std::to_string(dst.h) + ") holds no whole pixel pair to convert.";
        return false;
    }
    const Symbols v = MakeSymbols(source, p);
    if (yuy2)
        PlanYuy2(&p, v, options.ve_interpolation);
    else
        PlanRgb(&p, v, options.ve_interpolation);
    return true;
}

int ConvertFrame(const FeedPlan& plan, const FeedBuffers& buffers, uint8_t* picture,
                 INolProfile* profiler) {
    auto writable = [&](FeedBuffer b) -> uint8_t* {
        switch (b) {
            case FeedBuffer::WorkA:
                return buffers.work_a;
            case FeedBuffer::WorkB:
                return buffers.work_b;
            case FeedBuffer::Ring:
                return picture;
            default:
                return nullptr;
        }
    };
    auto readable = [&](FeedBuffer b) -> const uint8_t* {
        return b == FeedBuffer::Source ? buffers.source : writable(b);
    };
    const FeedResize& r = plan.resize;
    for (int i = 0; i < plan.step_count; ++i) {
        const FeedStep& st = plan.steps[i];
        const ConstLineWalk from{readable(st.from) + st.from_offset, st.from_step};
        const LineWalk to{writable(st.to) + st.to_offset, st.to_step};
        int status = ippStsNoErr;
        switch (st.op) {
            case FeedOp::CopyPairs:
                CopyPairs(from, to, st.width / 2, st.lines);
                break;
            case FeedOp::CopyLines:
                CopyLines(from, to, st.width, st.lines);
                break;
            case FeedOp::Mirror:
                MirrorPairs(from, to, st.width / 2, st.lines);
                break;
            case FeedOp::ConvertRgb:
                if (profiler) profiler->ColorSpaceConvertBegin();
                ConvertRgbLines(plan.converter, from, to, st.width, st.lines);
                if (profiler) profiler->ColorSpaceConvertEnd();
                break;
            case FeedOp::ResizeYuy2:
            case FeedOp::ResizeRgb:
                if (profiler) profiler->ResizeBegin();
                for (int c = 0; c < r.calls && status >= 0; ++c) {
                    const uint8_t* s = from.at + r.src_offset[c];
                    uint8_t* d = to.at + r.dst_offset[c];
                    if (st.op == FeedOp::ResizeYuy2) {
                        status = ippiResizeYUV422_8u_C2R(
                            s, r.src_size, r.src_step, r.src_roi, d, r.dst_step,
                            IppiSize{r.dst_roi.width, r.dst_roi.height}, r.x_factor, r.y_factor,
                            r.interpolation);
                    } else {
                        auto* resize = plan.bytes_per_pixel == 3 ? ippiResizeSqrPixel_8u_C3R
                                                                 : ippiResizeSqrPixel_8u_AC4R;
                        status = resize(s, r.src_size, r.src_step, r.src_roi, d, r.dst_step,
                                        r.dst_roi, r.x_factor, r.y_factor, 0.0, 0.0,
                                        r.interpolation, buffers.resize_buffer);
                    }
                }
                if (profiler) profiler->ResizeEnd();
                break;
        }
        if (status < 0) return status;
    }
    if (plan.deinterlace) {
        if (profiler) profiler->DeinterlaceBegin();
        const int status =
            DeinterlaceFrame(picture, plan.w, plan.h, buffers.work_a, buffers.work_b);
        if (profiler) profiler->DeinterlaceEnd();
        if (status < 0) return status;
    }
    CopyGuardLines(picture, plan.w, plan.h);
    return 0;
}

void BlackenOutsideDestination(const FeedPlan& plan, uint8_t* picture) {
    const size_t pitch = 2 * size_t(plan.w);
    const NolRect& d = plan.dst;
    const int right = std::max(0, plan.w - d.x - d.w);
    FillBlack422(picture, pitch, 2 * size_t(std::max(0, d.x)), plan.h);
    if (right > 0) FillBlack422(picture + 2 * size_t(d.x + d.w), pitch, 2 * size_t(right), plan.h);
    FillBlack422(picture, pitch, pitch, std::min(d.y, plan.h));
    const int below = std::max(0, plan.h - d.y - d.h);
    if (below > 0) FillBlack422(picture + pitch * size_t(d.y + d.h), pitch, pitch, below);
}

}  // namespace nol
