// The portable conversion kernels and hand-written routines against the per-pixel model, over a
// table of (source format, destination format, scale, orientation, rectangle) cases with odd sizes;
// the whole destination buffer is compared, so writes outside the rectangle show up too.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ampostprocess.h"
#include "pp_reference.h"
#include "../../postprocess/ampp_internal.h"

namespace {

// One row of the table. The source and destination sizes set the scale, `orientation` values with
// bit 0 set expect swapped destination sizes, and the remaining fields reach MPPCreate through
// ppref::Params.
struct Case {
  const char *name;
  MDWord src, dst;
  MLong sw, sh, dw, dh;
  MLong sampling, orientation, block;
  // Only `right` and `bottom` are tested before the rectangle is passed on, so a rectangle whose
  // right and bottom are both zero also means the whole window, whatever its left and top.
  MRECT rect; // all zero: the whole window
  // For example, {0, 0, 0, 1, 0, 0} turns dithering on, and {0, 0, 0, 0, 3, 0} asks for
  // instruction level 3.
  MLong extra[6]; // brightness, contrast, saturation, dither, level, fit
  // These are added to the window sizes when the buffers are allocated, but not to the
  // descriptors. For example, a 141 x 9 source with {1, 1, 0, 0} gets a 142 x 10 buffer while
  // MPPCreate still sees 141 x 9.
  MLong offsets[4]; // source x, y, destination x, y
  // Compared with ppref::RoutineName(h, 0) right after creation, before any conversion runs.
  const char *routine; // expected routine of the first (or only) sub-handle; null: not checked
};

// Each row becomes one instance of MatchesPerPixelModel, named by its `name` field. Sizes are
// mostly odd so that partial pairs, blocks and edge strips get exercised.
const Case kCases[] = {
    {"i420_rgb565_video", 0x50000811, 0x15000454, 13, 9, 13, 9, 2, 0, 3, {}, {}, {}, "Compile_AnyToAny_2x2"},
    {"i420_bgr888_split", 0x50000811, 0x16000777, 17, 11, 17, 11, 2, 0, 256, {}, {}, {}, "Compile_AnyToAny"},
    {"i420_rgbx_bilinear_up", 0x50000811, 0x17001777, 20, 14, 33, 21, 2, 0, 1, {}, {}, {}, "Compile_AnyToAny"},
    {"i420_rgb565_zoom2", 0x50000811, 0x15000454, 10, 8, 22, 18, 2, 0, 3, {}, {}, {}, nullptr},
    {"i420_rgb565_exact_zoom2", 0x50000811, 0x15000454, 10, 8, 20, 16, 1, 0, 3, {}, {}, {}, "Compile_AnyToAny_2x2"},
    {"yuyv_rgb565_split", 0x50000010, 0x15000454, 14, 7, 14, 7, 2, 0, 256, {}, {}, {}, nullptr},
    {"yuyv_rgb565_fix", 0x50000010, 0x15000454, 14, 7, 14, 7, 2, 0, 3, {}, {}, {}, "Compile_AnyToAnyFix"},
    {"yuyv_i420_rot90_split", 0x50000010, 0x50000811, 12, 10, 10, 12, 2, 3, 256, {}, {}, {}, nullptr},
    {"rgb888_i420_video", 0x16001777, 0x50000811, 15, 10, 15, 10, 2, 0, 3, {}, {}, {}, "Compile_AnyToAny_2x2"},
    {"rgb888_i420_dsp", 0x16001777, 0x50000811, 15, 10, 15, 10, 2, 0, 3, {}, {0, 0, 0, 0, 3, 0}, {}, "Compile_AnyToAny_2x2"},
    {"bgr888_rgb565_dither", 0x16000777, 0x15000454, 13, 9, 13, 9, 2, 0, 3, {}, {0, 0, 0, 1, 0, 0}, {},
     "MC_RGB888_RGB565__Dither4X4_NoResample"},
    {"bgr888_rgb565_dither_scaled", 0x16000777, 0x15000454, 13, 9, 19, 7, 1, 0, 3, {}, {0, 0, 0, 1, 0, 0}, {},
     "MC_RGB888_RGB565__Dither4X4"},
    {"i420_rgb565_hand_dither", 0x50000811, 0x15000454, 13, 9, 13, 9, 2, 0, 3, {}, {0, 0, 0, 1, 0, 0}, {},
     "MC_I420_RGB565_NoResample"},
    {"i420_rgb565_hand_dither_scaled", 0x50000811, 0x15000454, 13, 9, 9, 14, 1, 0, 3, {}, {0, 0, 0, 1, 0, 0}, {},
     "MC_I420_RGB565"},
    {"i420_rgb565_video_dither_rot", 0x50000811, 0x15000454, 12, 8, 8, 12, 2, 3, 3, {}, {0, 0, 0, 1, 0, 0}, {},
     "Compile_AnyToAny_2x2"},
    {"i420_nv12", 0x50000811, 0x70000003, 14, 10, 14, 10, 2, 0, 3, {}, {}, {}, "MC_I420_NV12_NoResample"},
    {"i420_nv12_rot90", 0x50000811, 0x70000003, 14, 10, 10, 14, 2, 3, 3, {}, {}, {}, "MC_I420_NV12_Resample_90"},
    {"i420_nv12_nearest", 0x50000811, 0x70000003, 14, 10, 9, 7, 1, 0, 3, {}, {}, {}, "MC_I420_NV12_Resample"},
    {"i420_nv21", 0x50000811, 0x70000002, 14, 10, 14, 10, 2, 0, 3, {}, {}, {}, "MC_I420_NV21_NoResampleRotate"},
    {"i420_bilinear", 0x50000811, 0x50000811, 17, 13, 9, 7, 2, 0, 4, {}, {}, {}, "MC_I420_Bilinear"},
    {"i420_bilinear_up_rot90", 0x50000811, 0x50000811, 9, 7, 13, 20, 2, 3, 4, {}, {}, {}, "MC_I420_Bilinear_90"},
    {"i420_bilinear_rot270", 0x50000811, 0x50000811, 16, 12, 10, 14, 2, 5, 4, {}, {}, {}, "MC_I420_Bilinear_270"},
    {"i420_yuv444_4x4", 0x50000811, 0x50000800, 16, 12, 22, 10, 1, 0, 3, {}, {}, {}, "Compile_AnyToYUV_4x4Stretch"},
    {"rgb565_i420_4x4_rot", 0x15000454, 0x50000811, 16, 12, 13, 18, 1, 3, 3, {}, {}, {}, "Compile_AnyToYUV_4x4Stretch"},
    {"grey_rgb565_stretch", 0x64000000, 0x15000454, 11, 9, 17, 12, 1, 0, 3, {}, {}, {}, "Compile_AnyToRGB_2x2Stretch"},
    {"grey_i420_4x4", 0x64000000, 0x50000811, 11, 9, 17, 12, 1, 0, 3, {}, {}, {}, "Compile_AnyToYUV_4x4Stretch"},
    {"pal8_bgrx_bilinear", 0x44000000, 0x17000777, 9, 7, 15, 11, 2, 0, 3, {}, {}, {}, "Compile_AnyToAny"},
    {"pal1_rgb888", 0x41000000, 0x16001777, 19, 5, 23, 9, 1, 0, 256, {}, {}, {}, "Compile_AnyToAny"},
    {"pal4_i420", 0x43000000, 0x50000811, 11, 6, 11, 6, 1, 6, 1, {}, {}, {}, "Compile_AnyToAny"},
    {"rgb565_bgra_rot270", 0x15000454, 0x37000777, 10, 6, 6, 10, 2, 5, 3, {}, {}, {}, "Compile_AnyToAny_2x2"},
    {"nv21_rgb565_adjust_stretch", 0x70000002, 0x15000454, 15, 11, 23, 17, 2, 0, 2, {}, {30, -40, 60, 0, 0, 0}, {},
     "Compile_AnyToAnyStretch"},
    {"i420full_yuyv_table", 0x50001811, 0x50000010, 13, 9, 13, 9, 2, 0, 3, {}, {}, {}, "Compile_AnyToAny"},
    {"uyvy_yuv422p_stretch_mirror", 0x50000410, 0x50000810, 14, 8, 11, 13, 1, 2, 2, {}, {}, {}, "Compile_AnyToAnyStretch"},
    {"yuv422p_i420_flip_split", 0x50000810, 0x50000811, 16, 12, 16, 12, 2, 4, 256, {}, {}, {}, nullptr},
    {"yuyv_swapped_luma_rgb888", 0x50000110, 0x16001777, 12, 5, 12, 5, 2, 0, 1, {}, {}, {}, "Compile_AnyToAny"},
    {"rgb565_uyvy_stretch", 0x15000454, 0x50000410, 12, 9, 18, 7, 1, 0, 3, {}, {}, {}, "Compile_AnyToAnyStretch"},
    {"i420_rgb565_offsets_rect", 0x50000811, 0x15000454, 14, 10, 14, 10, 2, 0, 256, {3, 2, 13, 9}, {}, {3, 1, 2, 3}, nullptr},
    {"bgrx_rgbx_bilinear_fourth", 0x17000777, 0x17001777, 7, 5, 12, 9, 2, 0, 1, {}, {}, {}, "Compile_AnyToAny"},
    {"rgb_yuv444_709full", 0x16001777, 0x50003800, 9, 7, 9, 7, 2, 0, 3, {}, {}, {}, "Compile_AnyToAny"},
    {"rgb_grey", 0x16000777, 0x64000000, 9, 7, 9, 7, 2, 0, 3, {}, {}, {}, "Compile_AnyToAny_2x2"},
    {"i420_i420_709_adjust", 0x50000811, 0x50002811, 14, 10, 14, 10, 2, 0, 3, {}, {-20, 25, -50, 0, 0, 0}, {}, nullptr},
    {"i420_rgb888_letterbox", 0x50000811, 0x16001777, 16, 8, 20, 20, 1, 0, 256, {}, {0, 0, 0, 0, 0, 1}, {}, nullptr},
    {"i420_rgb888_crop", 0x50000811, 0x16001777, 16, 8, 20, 20, 1, 0, 256, {}, {0, 0, 0, 0, 0, 2}, {}, nullptr},
    {"nv12_yuyv_rot180_split", 0x70000003, 0x50000010, 13, 11, 13, 11, 2, 6, 256, {}, {}, {}, nullptr},
    {"yuv444_rgb565_bilinear_down", 0x50000800, 0x15001454, 21, 15, 8, 6, 2, 0, 1, {}, {}, {}, "Compile_AnyToAny"},
    {"i420_yv12_down_rot90_split", 0x50000811, 0x50000A11, 20, 12, 7, 11, 2, 3, 256, {}, {}, {}, nullptr},
    {"yuv33_rgb888_bilinear", 0x50001822, 0x16001777, 14, 11, 19, 8, 2, 0, 1, {}, {}, {}, "Compile_AnyToAny"},
    {"rgb565_yvu24_rot90", 0x15000454, 0x50003A13, 13, 9, 9, 13, 1, 3, 256, {}, {}, {}, "Compile_AnyToAny"},
    // Rows wider than the tuned kernels' granule, split handles as the codec framework makes them:
    // a core whose blocks start on even source columns and rows (the whole rectangle in one pass)
    // and one that does not (core and strips apart), both directions.
    {"i420_bgra_split_wide", 0x50000811, 0x37000777, 150, 10, 150, 10, 2, 0, 256, {}, {}, {}, nullptr},
    {"i420_bgr_split_wide_odd_source", 0x50000811, 0x16000777, 141, 9, 141, 9, 2, 0, 256, {}, {}, {1, 1, 0, 0}, nullptr},
    {"nv21_rgb565_split_wide_offsets", 0x70000002, 0x15000454, 133, 8, 133, 8, 2, 0, 256, {}, {}, {2, 1, 1, 0}, nullptr},
    {"yuyv_bgra_split_wide", 0x50000010, 0x37000777, 140, 6, 140, 6, 2, 0, 256, {}, {}, {}, nullptr},
    {"bgra_nv21_split_wide", 0x37000777, 0x70000002, 138, 10, 138, 10, 2, 0, 256, {}, {}, {}, nullptr},
    {"rgb565_yuyv_split_wide", 0x15000454, 0x50000010, 131, 7, 131, 7, 2, 0, 256, {}, {}, {}, nullptr},
    {"bgr_i420_split_wide_offsets", 0x16000777, 0x50000811, 150, 12, 150, 12, 2, 0, 256, {}, {}, {1, 0, 3, 1}, nullptr},
    // Chroma planes into packed 4:2:2 (a decoded photograph into the working image): the whole
    // rectangle in one pass, a rectangle starting on the second pixel of a pair, an odd source
    // row under halved chroma (core and strips apart), and source pairs that start on odd
    // columns (the portable kernel throughout).
    {"i420_yuyv_split_wide", 0x50000811, 0x50000010, 150, 10, 150, 10, 2, 0, 256, {}, {}, {}, nullptr},
    {"yuv422p_uyvy_split_wide_rect", 0x50000810, 0x50000410, 141, 9, 141, 9, 2, 0, 256, {3, 1, 140, 9}, {}, {}, nullptr},
    {"i420_yvyu_split_wide_odd_row", 0x50000811, 0x50000610, 133, 8, 133, 8, 2, 0, 256, {}, {}, {2, 1, 0, 0}, nullptr},
    {"yv12_yuyv_split_wide_odd_pairs", 0x50000A11, 0x50000010, 138, 10, 138, 10, 2, 0, 256, {}, {}, {1, 0, 0, 1}, nullptr},
};

// Makes gtest print just the case name for the parameter in failure messages, instead of a dump of
// the struct's bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Carries no state of its own; it exists only so that TEST_P can take a Case parameter.
class PPKernels : public ::testing::TestWithParam<Case> {};

// Creates a handle from one row, converts with MPProcess, runs the per-pixel model through the
// same handle, and compares every byte of every destination plane.
TEST_P(PPKernels, MatchesPerPixelModel) {
  const Case &c = GetParam();
  // A fixed seed gives each run the same random source pixels, and both the conversion and the
  // model read that one `src`.
  std::mt19937 rng(1234);
  ppref::Image src, dst, want;
  const MLong srcW = c.sw + c.offsets[0], srcH = c.sh + c.offsets[1];
  const MLong dstW = c.dw + c.offsets[2], dstH = c.dh + c.offsets[3];
  src.Alloc(c.src, srcW, srcH, 0, &rng);
  // `dst` and `want` are filled with the same 0xCD. A byte that neither side writes stays equal,
  // while a byte written outside the rectangle by only one side shows up as a mismatch.
  dst.Alloc(c.dst, dstW, dstH, 0xCD);
  want.Alloc(c.dst, dstW, dstH, 0xCD);
  // Only the source carries a palette, taken from the allocated image. It matters only for the
  // palette source formats.
  MPPImageDesc dd = {c.dst, c.dw, c.dh, nullptr}, sd = {c.src, c.sw, c.sh, src.Palette()};
  MPPParams p = ppref::Params(c.sampling, c.orientation, c.block, c.extra, c.offsets, 200);
  MPPHandle h = nullptr;
  ASSERT_EQ(MPPCreate(&dd, &sd, &p, &h), 0);
  // Rows with a null routine skip this check but are still converted and compared.
  if (c.routine) {
    EXPECT_EQ(ppref::RoutineName(h, 0), c.routine);
  }
#if defined(__arm__)
  // On 32-bit ARM every template the generator covers runs as generated code here.
  for (int s = 0; s < 3; ++s) {
    // PPSubHandleOf can give null for an index the handle does not use, which is why the next line
    // tests `sh` first.
    const MPPSubHandle *sh = PPSubHandleOf(h, s);
    // A zero `lRoutineKind` together with a positive word count from the counting pass means the
    // generator covers this sub-handle's template. In that case creation must have installed
    // generated code.
    if (sh && !sh->lRoutineKind && PPGenerateWords(sh, nullptr, 0) > 0) {
      EXPECT_NE(sh->pfnGenerated, nullptr) << s;
    }
  }
#endif
  // A null rectangle makes both MPProcess and the model convert the whole window.
  const MRECT *rect = (c.rect.right || c.rect.bottom) ? &c.rect : nullptr;
  ASSERT_EQ(MPProcess(h, dst.plane, rect, dst.pitch, src.plane, src.pitch), 0);
  // The model takes the same handle and rectangle, so it follows the same plan, orientation and
  // parameters that creation chose.
  ppref::Process(h, &want, rect, src);
  for (int i = 0; i < 3; ++i) {
    // Both images were allocated with the same format and sizes, so a size difference here would
    // mean the allocation differs. The assertion stops the byte loop before it could index past a
    // shorter buffer.
    ASSERT_EQ(dst.buf[i].size(), want.buf[i].size());
    for (size_t k = 0; k < dst.buf[i].size(); ++k) {
      // The row and column are derived from the byte index and the pitch. For example, pitch 28
      // and byte 60 give row 2, column byte 4. std::max keeps a zero pitch, as on an unused plane,
      // from dividing by zero.
      ASSERT_EQ(int(dst.buf[i][k]), int(want.buf[i][k]))
          << "plane " << i << " byte " << k << " (row " << k / std::max<MLong>(1, dst.pitch[i]) << ", column byte "
          << k % std::max<MLong>(1, dst.pitch[i]) << "), routine " << ppref::RoutineName(h, 0) << " / "
          << ppref::RoutineName(h, 1) << " / " << ppref::RoutineName(h, 2);
    }
  }
  // Something was written.
  EXPECT_NE(dst.buf[0], std::vector<uint8_t>(dst.buf[0].size(), 0xCD));
  // Reached only when every assertion above passed, because a failed ASSERT returns from the test
  // body.
  MPPDestroy(h);
}

// The lambda names each instance after the row's `name`. gtest requires these names to be unique
// and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PPKernels, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
